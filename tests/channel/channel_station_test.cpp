// The main window's channel commands end to end: Ingest's window with three real channel panels,
// each driving a real Recorder on a virtual card (320x240 test mode).
#include "channel.h"
#include "engine_harness.h"
#include "ingest.h"
#include "messages.h"
#include "station.h"
#include "statusrecord.h"

#include <QDirIterator>
#include <gtest/gtest.h>

namespace {

constexpr int kChannels = 3;

QStringList FilesOf(const QString& root)
{
    QStringList files;
    QDirIterator it(root, {QStringLiteral("*.mp4")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next();
    files.sort();
    return files;
}

// Memo lines of a channel's recorded files: opened, and completed by their close notice.
struct FileLines {
    int Opened = 0, Closed = 0;
};
FileLines MemoFiles(TfIngest& w, int channel)
{
    FileLines out;
    const QString key = QString::number(channel) + QStringLiteral(" : ");
    for (int i = 0; i < w.Memo().LineCount(); ++i) {
        const QString line = w.Memo().Line(i);
        if (!line.startsWith(key) || !line.contains(QStringLiteral(".mp4")))
            continue;
        ++out.Opened;
        if (line.count(u'\t') >= 3)
            ++out.Closed;
    }
    return out;
}

TEST(ChannelStation, StartAllSwitchAllStopAllAndCloseAllRecorders)
{
    EngineHarness h(99);  // its mailbox Ch99 is not one of the window's
    ResetStationCache();
    qputenv("XDG_CONFIG_HOME", (h.Station.Dir() + QStringLiteral("config")).toUtf8());
    h.WriteConfig("[Settings]\nChannels=3\nRows=2\nColumns=2\nBufferSize=100\nConfirmStop=1\n"
                  "[VirtualCards]\nCount=3\nModes=Test 320x240 25\n");
    for (int n = 0; n < kChannels; ++n)
        h.Station.WriteFile(QStringLiteral("Channels/Rec%1.ini").arg(n),
                            QStringLiteral("[Settings]\nActiveProfile=P\nRemotePort=%1\n[P]\nTitle=Card%2\nInputType=2\nDeckCard=%2\nDeckFormat=0\n"
                                           "DeckPixelFormat=0\nDeckAudio=0\nDuration=60\nOnTime=0\nEncoders=1\n[PEncoder0]\nFormat=1\n"
                                           "FormatParams1=yuv420p;;;ultrafast;1M;;\nExt=mp4\nDestinations=1\n[PEncoder0Path0]\n"
                                           "Root=%3rec%2/\nDTFMT=yyyymmdd\nFileName=HH-NN-SS\n")
                                .arg(FreePort() - n)
                                .arg(n)
                                .arg(h.Station.Dir())
                                .toUtf8());

    QStringList questions;
    const TMessageAnswerer old = SetMessageAnswerer([&](const TMessageRequest& r) {
        questions << r.Text;
        return QMessageBox::Yes;
    });
    TIngestParts parts;
    parts.MakeChannelPanel = [](QWidget* parent) -> TChannelPanel* { return new TfrChannel(parent); };
    parts.ConfigFile = h.Station.Dir() + QStringLiteral("TConfig.ini");
    parts.RegistryKey = QStringLiteral("Software\\Kelo\\IngestChannelTest");
    parts.StopCloseWaitMs = 20000;
    auto w = std::make_unique<TfIngest>(std::move(parts));
    ASSERT_EQ(w->SetupResult(), TIngestSetup::Ok);
    w->resize(1100, 760);
    w->show();

    auto panel = [&](int i) { return static_cast<TfrChannel*>(w->ChannelFrames()[size_t(i)]); };
    auto states = [&] {
        QString s;
        for (int i = 0; i < kChannels; ++i)
            s += QStringLiteral("panel %1: state %2 frames %3 engine %4; ")
                     .arg(i)
                     .arg(panel(i)->CaptureState())
                     .arg(panel(i)->Logic.VFrameCounter)
                     .arg(int(panel(i)->EngineState())) +
                 QStringLiteral(" area %1 tag %2 time %3 interval %4 ")
                     .arg(panel(i)->StatusAreaOpen())
                     .arg(panel(i)->Logic.TimerTag)
                     .arg(panel(i)->Logic.TimeText)
                     .arg(panel(i)->Logic.TimerInterval);
        for (int i = 0; i < kChannels; ++i) {
            TShareFileMap area;
            OpenStatusArea(area, i);
            s += QStringLiteral("\narea %1: ").arg(i) + QString::fromStdString(area.ReadStringFromSharedMem(60));
        }
        for (int i = 0; i < w->Memo().LineCount(); ++i)
            s += u'\n' + w->Memo().Line(i);
        return s.toStdString();
    };
    ASSERT_EQ(w->ChannelFrames().size(), size_t(kChannels));
    ASSERT_TRUE(h.WaitFor(
        [&] {
            for (int i = 0; i < kChannels; ++i)
                if (!panel(i)->Enabled() || panel(i)->Logic.MeterCount == 0)
                    return false;
            return true;
        },
        90000))
        << "every panel starts its engine, one per clock tick";

    w->StartAll();
    ASSERT_TRUE(h.WaitFor(
        [&] {
            for (int i = 0; i < kChannels; ++i)
                if (panel(i)->CaptureState() != CaptureRecording || panel(i)->Logic.VFrameCounter < 50)
                    return false;
            return true;
        },
        60000))
        << states();
    w->SwitchAllToNext();
    ASSERT_TRUE(h.WaitFor(
        [&] {
            for (int i = 0; i < kChannels; ++i)
                // In the second file (the total counts on across the cut), recording (not cut pending).
                if (MemoFiles(*w, i).Opened < 2 || panel(i)->CaptureState() != CaptureRecording || panel(i)->Logic.VFrameCounter < 50 ||
                    panel(i)->Logic.TotalFrames < panel(i)->Logic.VFrameCounter + 50)
                    return false;
            return true;
        },
        60000))
        << "each channel cut to a second file and recorded on: " << states();
    const QString grab = qEnvironmentVariable("INGEST_TEST_ARTEFACTS");
    if (!grab.isEmpty()) {
        QDir().mkpath(grab);
        w->grab().save(grab + QStringLiteral("/ingest_three_channels.png"));
    }
    w->StopAll();
    EXPECT_EQ(questions.last(), QStringLiteral("Do you want to stop all Recorders?"));
    ASSERT_TRUE(h.WaitFor(
        [&] {
            for (int i = 0; i < kChannels; ++i)
                if (panel(i)->CaptureState() != CaptureStopped || MemoFiles(*w, i).Closed < 2)
                    return false;
            return true;
        },
        60000))
        << "the log memo shows every file opened and completed: " << states();

    for (int i = 0; i < kChannels; ++i) {
        SCOPED_TRACE(i);
        const QStringList files = FilesOf(h.Station.Dir() + QStringLiteral("rec%1/").arg(i));
        ASSERT_EQ(files.size(), 2);
        ExpectContiguous(files);
    }

    // Closing with "Close All Recorders?" answered Yes ends every engine in order.
    w->close();
    EXPECT_TRUE(questions.contains(QStringLiteral("Close All Recorders?")));
    EXPECT_TRUE(h.WaitFor([&] { return h.RunningEngines().empty() && !w->isVisible(); }, 30000));
    w.reset();
    SetMessageAnswerer(old);
}

}  // namespace
