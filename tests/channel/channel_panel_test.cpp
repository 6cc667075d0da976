// Channel panels driving real Recorder processes on virtual cards in the 320x240 test modes.
#include "channel_drag.h"
#include "channel.h"
#include "engine_harness.h"
#include "frame_code.h"
#include "messages.h"
#include "process_identity.h"
#include "processes.h"
#include "station.h"
#include "timecode.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QImage>
#include <QStringList>
#include <gtest/gtest.h>
#include <csignal>
#include <memory>

namespace {

// The harness's own mailbox is "Ch99": the panels under test hold theirs.
constexpr int kHarnessChannel = 99;

// Channel n recording virtual card mode `mode` (0: 320x240 at 25, 1: at 29.97) with h264/mp4;
// a second profile Q when asked.
void WriteChannel(EngineHarness& h, int n, const QString& root, int mode = 0, bool second = false)
{
    // The two-argument arg() fills %4 and %5 together, putting the destination count in the
    // encoder section and the root in the path section. RemotePort is FreePort() less the channel
    // number, so each channel's port differs by its number.
    QString text = QStringLiteral("[Settings]\nActiveProfile=P\nRemotePort=%1\n[P]\nTitle=Card%2\nInputType=2\n"
                                  "DeckFormat=%3\nDeckPixelFormat=0\nDeckAudio=0\nDuration=60\nOnTime=0\nEncoders=1\n"
                                  "[PEncoder0]\nFormat=1\nFormatParams1=yuv420p;;;ultrafast;1M;;\nExt=mp4\n%4"
                                  "[PEncoder0Path0]\nRoot=%5\nDTFMT=yyyymmdd\nFileName=HH-NN-SS\n")
                       .arg(FreePort() - n)
                       .arg(n)
                       .arg(mode)
                       .arg(QStringLiteral("Destinations=1\n"), root);
    // Profile Q has no encoders, so it can be made active but records nothing.
    if (second)
        text += QStringLiteral("[Q]\nTitle=Second%1\nInputType=2\nDeckFormat=%2\nDeckPixelFormat=0\nDeckAudio=0\n"
                               "Duration=60\nOnTime=0\nEncoders=0\n")
                    .arg(n)
                    .arg(mode);
    // One settings file per channel, named Rec<n>.ini, under the station's Channels folder.
    h.Station.WriteFile(QStringLiteral("Channels/Rec%1.ini").arg(n), text.toUtf8());
}

void WriteConsole(EngineHarness& h)
{
    // ConfirmStop=1 makes a second Start click ask before stopping. The two test modes are the
    // ones WriteChannel's mode index picks: 0 at 25, 1 at 29.97.
    h.WriteConfig("[Settings]\nBufferSize=100\nConfirmStop=1\n[VirtualCards]\nCount=1\n"
                  "Modes=Test 320x240 25,Test 320x240 29.97\n");
}

struct Panel {
    std::unique_ptr<TfrChannel> W;
    QStringList Log;  // FileName|TimeCode|Duration
    Panel(int n, const TConsoleConfig& config)
    {
        W = std::make_unique<TfrChannel>();
        // The channel name, number and computer are set before Init; "." stands for this computer.
        W->SetChannel(QStringLiteral("Rec%1").arg(n), n, QStringLiteral("."));
        W->StopTimeoutMs = 20000;
        // The handler captures this, so a Panel must stay where it was built while its panel can
        // log.
        W->OnLog = [this](TChannelPanel*, const TChannelLogEvent& e) { Log << e.FileName + u'|' + e.TimeCode + u'|' + e.Duration; };
        W->resize(560, 320);
        W->show();
        // Init comes after show, with the console settings the test opened.
        W->Init(config);
    }
    // True when any log entry contains part as a substring.
    bool Logged(const QString& part) const
    {
        for (const QString& l : Log)
            if (l.contains(part))
                return true;
        return false;
    }
};

// The burnt-in frame number of the panel's current preview picture (-1 when unreadable).
long long PreviewNumber(const TfrChannel& panel)
{
    const QImage image = panel.Picture()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    // Starting one byte into the 4-byte RGB32 pixels, with a stride of 4, hands the decoder a
    // single colour byte of each pixel.
    return capture::DecodeFrameNumber(image.constBits() + 1, image.width(), image.height(), image.bytesPerLine(), 4);
}

void SaveArtefact(QWidget& w, const QString& name)
{
    // Pictures are kept only when INGEST_TEST_ARTEFACTS names a folder; otherwise nothing is
    // written.
    const QString dir = qEnvironmentVariable("INGEST_TEST_ARTEFACTS");
    if (dir.isEmpty())
        return;
    QDir().mkpath(dir);
    w.grab().save(dir + u'/' + name + QStringLiteral(".png"));
}

// Running: an engine that has ended holds nothing, even before the system has reaped it.
bool Alive(qint64 pid) { return pid > 0 && ProcessStartTime(pid_t(pid)) != 0; }

// What the main window does at close: "StopClose", a wait while the engine finishes, then the end.
void EndInOrder(EngineHarness& h, TfrChannel& w)
{
    // Ask the engine to finish, wait up to 30 s for it to stop running, and only then let the
    // panel close.
    w.SendStopClose();
    EXPECT_TRUE(h.WaitFor([&] { return !w.EngineRunning(); }, 30000));
    w.StopClose();
}

class ChannelPanel : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The station cache is cleared first so this test's station settings are the ones read.
        ResetStationCache();
        // Every question box is answered without a dialog: its text is kept in Questions and
        // Answer is returned.
        FOld = SetMessageAnswerer([this](const TMessageRequest& r) {
            Questions << r.Text;
            return Answer;
        });
    }
    // Puts back the answerer that was in place before SetUp.
    void TearDown() override { SetMessageAnswerer(FOld); }

    EngineHarness h{kHarnessChannel};
    QStringList Questions;
    // Yes lets stop and profile-change questions go ahead; a test can change this before acting.
    QMessageBox::StandardButton Answer = QMessageBox::Yes;

private:
    TMessageAnswerer FOld;
};

TEST_F(ChannelPanel, StandaloneStartsRecordsStopsAndRestartsAKilledEngine)
{
    const QString root = h.Station.Dir() + QStringLiteral("rec/");
    WriteConsole(h);
    WriteChannel(h, 1, root);
    TConsoleConfig config;
    ASSERT_EQ(config.Open(h.Station.Dir() + QStringLiteral("TConfig.ini")), TConfigOpen::Ok);
    Panel p(1, config);
    TfrChannel& w = *p.W;

    // The panel starts its engine and the full state arrives.
    ASSERT_TRUE(h.WaitFor([&] { return w.Enabled() && w.Logic.MeterCount > 0 && !w.Logic.Profiles.empty(); }, 60000))
        << "the engine starts, opens its input and sends its full state";
    EXPECT_EQ(w.EngineState(), TfrChannel::TEngine::Running);
    EXPECT_EQ(w.Logic.Profiles.front().Title, QStringLiteral("Card1"));
    EXPECT_TRUE(w.Logic.Profiles.front().Checked);
    EXPECT_EQ(w.Logic.Title, QStringLiteral("Card1"));
    EXPECT_EQ(w.Logic.FrameRate, 25);
    // Kept so the test can kill this engine and tell the next one from it.
    const qint64 firstPid = w.Logic.ProcessID;
    EXPECT_TRUE(Alive(firstPid));
    // The engine writes to its own output file, not to the console's terminal.
    EXPECT_EQ(QFileInfo(QStringLiteral("/proc/%1/fd/2").arg(firstPid)).symLinkTarget(),
              QFileInfo(h.Station.Dir() + QStringLiteral("Logs/Rec1-output.log")).absoluteFilePath());

    // The preview shows the card's burnt-in frame numbers, increasing.
    long long first = -1, later = -1;
    ASSERT_TRUE(h.WaitFor([&] { return (first = PreviewNumber(w)) >= 0; }, 30000)) << "a readable preview picture";
    // Two readings, the second greater than the first: the preview moves, not just shows a still
    // picture.
    ASSERT_TRUE(h.WaitFor([&] { return (later = PreviewNumber(w)) > first; }, 30000)) << "the preview moves on";

    // Record, then stop with the question answered.
    w.sbStartClick();
    // 75 frames are 3 s at 25 fps, and TimeText must be exactly that frame count as a timecode.
    ASSERT_TRUE(h.WaitFor([&] { return w.CaptureState() == CaptureRecording && w.Logic.VFrameCounter >= 75; }, 30000));
    EXPECT_EQ(w.Logic.TimeText, FramesToTimecode(w.Logic.VFrameCounter, 25));
    EXPECT_TRUE(w.Logic.TimeText.startsWith(QStringLiteral("00:00:0")));
    EXPECT_TRUE(w.Logic.NextEnabled);
    SaveArtefact(w, QStringLiteral("channel_recording"));
    const qint64 seen = w.Logic.VFrameCounter;
    // The second click means stop: it asks the ConfirmStop question, and Answer is Yes, so it
    // stops.
    w.sbStartClick();
    EXPECT_EQ(Questions.last(), QStringLiteral("Do you want to stop Record?"));
    ASSERT_TRUE(h.WaitFor([&] { return w.CaptureState() == CaptureStopped; }, 30000));
    // The wait ends on either an entry holding "||" or two entries for .mp4 files: the file's open
    // and close notices.
    ASSERT_TRUE(h.WaitFor([&] { return p.Logged(QStringLiteral("||")) || p.Log.filter(QStringLiteral(".mp4|")).size() >= 2; }, 30000))
        << "the file's open and close notices reach the log";
    // The file is looked for in today's date folder first, then anywhere under root, and exactly
    // one must exist.
    const QStringList files = Files(root + QDate::currentDate().toString(QStringLiteral("yyyyMMdd")) + u'/');
    QStringList all = files;
    if (all.isEmpty()) {
        QDirIterator it(root, {QStringLiteral("*.mp4")}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext())
            all << it.next();
    }
    ASSERT_EQ(all.size(), 1);
    // The frames read from the file's first video stream must be at least the count the panel
    // showed before stopping.
    const qint64 frames = ProbeStream(all.first(), QStringLiteral("v:0"), QStringLiteral("nb_read_frames")).toLongLong();
    EXPECT_GE(frames, seen) << "the file holds at least the frames the elapsed time showed";

    // Dragging the picture carries the channel, its file and its recorded-file list to the player.
    std::unique_ptr<QMimeData> drag(w.DragData());
    ASSERT_TRUE(drag);
    QString channel, list, file;
    ASSERT_TRUE(ReadChannelDrag(*drag, &channel, &list, &file));
    EXPECT_EQ(channel, w.MailboxName());
    EXPECT_EQ(list, w.Logic.RecLogFN);
    EXPECT_FALSE(list.isEmpty());
    EXPECT_EQ(QFileInfo(file).canonicalFilePath(), QFileInfo(all.first()).canonicalFilePath());
    EXPECT_EQ(drag->urls().value(0).toLocalFile(), file);

    // kill -9: noticed, logged, shown, and the engine started again.
    ASSERT_EQ(::kill(pid_t(firstPid), SIGKILL), 0);
    ASSERT_TRUE(h.WaitFor([&] { return p.Logged(QStringLiteral("stopped unexpectedly")); }, 15000)) << "death noticed";
    ASSERT_TRUE(h.WaitFor([&] { return w.Enabled() && w.Logic.ProcessID != firstPid && Alive(w.Logic.ProcessID); }, 60000))
        << "a new engine runs and the panel follows it";
    EXPECT_TRUE(p.Logged(QStringLiteral("started again")));
    // The panel's notice clears once the new engine is running.
    ASSERT_TRUE(h.WaitFor([&] { return w.Notice().isEmpty(); }, 10000));

    // Ordered end: "StopClose", the engine goes by itself.
    const qint64 pid = w.Logic.ProcessID;
    // The previous engine's pid is checked after the ordered end, and no "did not stop in time"
    // entry may appear.
    EndInOrder(h, w);
    EXPECT_FALSE(Alive(pid));
    EXPECT_FALSE(p.Logged(QStringLiteral("did not stop in time")));
    EXPECT_TRUE(h.RunningEngines().empty());
}

TEST_F(ChannelPanel, AttachesToARunningEngineAndFollowsAProfileRestart)
{
    const QString root = h.Station.Dir() + QStringLiteral("rec/");
    WriteConsole(h);
    WriteChannel(h, 2, root, 1, true);
    // The engine is started before any panel exists. Sending RefreshPVW until the mailbox accepts
    // it shows the engine is up.
    const qint64 started = LaunchRecorder(2, 0, 0, 0, TestBinDir() + QStringLiteral("Recorder"));
    ASSERT_GT(started, 0);
    TMailSlotComponent probe;
    ASSERT_TRUE(h.WaitFor([&] { return probe.SendMessage(QStringLiteral("."), QStringLiteral("Rec2"), QStringLiteral("RefreshPVW")); }, 30000));

    TConsoleConfig config;
    ASSERT_EQ(config.Open(h.Station.Dir() + QStringLiteral("TConfig.ini")), TConfigOpen::Ok);
    Panel p(2, config);
    TfrChannel& w = *p.W;
    ASSERT_TRUE(h.WaitFor([&] { return w.Enabled() && w.Logic.Profiles.size() == 2; }, 30000))
        << "attached: full state asked and the panel enabled without the start-up notices";
    // The panel takes over the running engine, with the same pid, and does not start its own.
    EXPECT_EQ(w.Logic.ProcessID, started);
    EXPECT_EQ(w.EngineState(), TfrChannel::TEngine::Running);
    EXPECT_NEAR(w.Logic.FrameRate, 29.97, 0.001);  // this panel's own rate
    EXPECT_EQ(w.Logic.TimerInterval, 33);
    // Menu: descending section order, the active one ticked.
    EXPECT_EQ(w.Logic.Profiles[0].Section, QStringLiteral("Q"));
    EXPECT_TRUE(w.Logic.Profiles[1].Checked);

    // "ChangProf" restarts the engine; the panel follows the successor and never calls it dead.
    w.ChangeProfileClick(QStringLiteral("Q"), QStringLiteral("Second2"));
    EXPECT_EQ(Questions.last(), QStringLiteral("Are you sure to change profile?"));
    // The wait needs a new pid, the second profile's title and TimerTag back at 0.
    ASSERT_TRUE(
        h.WaitFor([&] { return w.Logic.ProcessID != started && w.Logic.Title == QStringLiteral("Second2") && w.Logic.TimerTag == 0; }, 60000));
    ASSERT_TRUE(h.WaitFor([&] { return w.Logic.Profiles.size() == 2 && w.Logic.Profiles[0].Checked; }, 30000));
    EXPECT_TRUE(Alive(w.Logic.ProcessID));
    // The profile restart is followed by the panel and never logged as a death.
    EXPECT_FALSE(p.Logged(QStringLiteral("stopped unexpectedly")));
    EXPECT_TRUE(p.Logged(QStringLiteral("Profile activated:Q")));
    EXPECT_TRUE(p.Logged(QStringLiteral("Restart Rec2")));  // logged, not answered
    SaveArtefact(w, QStringLiteral("channel_attached"));
    EndInOrder(h, w);
    EXPECT_TRUE(h.RunningEngines().empty());
}

TEST_F(ChannelPanel, DeafPanelSaysSoAndRecovers)
{
    WriteConsole(h);
    WriteChannel(h, 3, h.Station.Dir() + QStringLiteral("rec/"));
    // Holding Ch3 in the test first leaves the panel unable to take its mailbox: it is deaf.
    auto holder = std::make_unique<TMailSlotComponent>();
    holder->SetMailBox(QStringLiteral("Ch3"));
    holder->SetActive(true);
    ASSERT_TRUE(holder->Active());

    TConsoleConfig config;
    ASSERT_EQ(config.Open(h.Station.Dir() + QStringLiteral("TConfig.ini")), TConfigOpen::Ok);
    Panel p(3, config);
    TfrChannel& w = *p.W;
    EXPECT_TRUE(w.Deaf());
    EXPECT_TRUE(p.Logged(QStringLiteral("Mailbox Ch3 is held by another program")));
    EXPECT_TRUE(w.Notice().contains(QStringLiteral("Ch3")));
    SaveArtefact(w, QStringLiteral("channel_deaf"));

    // Releasing the mailbox must be enough for the panel to take it and get its reports, with no
    // new Init.
    holder.reset();
    ASSERT_TRUE(h.WaitFor([&] { return !w.Deaf(); }, 10000));
    ASSERT_TRUE(h.WaitFor([&] { return w.Enabled() && w.Logic.MeterCount > 0; }, 60000)) << "the reports arrive now";
    EndInOrder(h, w);
}

// An engine that is alive but answers nothing (stopped here with SIGSTOP) is found hung, shown,
// asked to stop, ended when it does not, and started again; the console goes on meanwhile.
TEST_F(ChannelPanel, AHungEngineIsEndedAndStartedAgain)
{
    WriteConsole(h);
    WriteChannel(h, 4, h.Station.Dir() + QStringLiteral("rec/"));
    TConsoleConfig config;
    ASSERT_EQ(config.Open(h.Station.Dir() + QStringLiteral("TConfig.ini")), TConfigOpen::Ok);
    Panel p(4, config);
    TfrChannel& w = *p.W;
    ASSERT_TRUE(h.WaitFor([&] { return w.Enabled() && w.Logic.MeterCount > 0; }, 60000));
    const qint64 pid = w.Logic.ProcessID;
    ASSERT_TRUE(Alive(pid));
    // Short stop, hung and probe times keep the hang cycle within the 30 s wait below.
    w.StopTimeoutMs = 3000;
    w.Supervisor.StopTimeoutMs = 3000;
    w.Supervisor.HungMs = 4000;
    w.Supervisor.ProbeAfterMs = 1000;

    // SIGSTOP keeps the process alive, so Alive stays true while it answers nothing.
    ASSERT_EQ(::kill(pid_t(pid), SIGSTOP), 0);
    bool shown = false;
    // The notice is checked on every pass, because it shows only while the panel waits.
    ASSERT_TRUE(h.WaitFor(
        [&] {
            shown = shown || w.Notice() == QStringLiteral("Recorder does not answer");
            return p.Logged(QStringLiteral("Recorder 4 did not stop in time and was ended"));
        },
        30000))
        << p.Log.join(u'\n').toStdString();
    EXPECT_TRUE(p.Logged(QStringLiteral("Recorder 4 does not answer: it is ended and started again")));
    EXPECT_TRUE(shown) << "the panel said so while it waited";
    // A different, living pid shows a new engine; the stopped one must be gone.
    ASSERT_TRUE(h.WaitFor([&] { return w.Enabled() && w.Logic.ProcessID != pid && Alive(w.Logic.ProcessID); }, 60000)) << "a new engine runs";
    EXPECT_FALSE(Alive(pid));
    EXPECT_TRUE(p.Logged(QStringLiteral("Recorder 4 started again")));
    EndInOrder(h, w);
}

}  // namespace
