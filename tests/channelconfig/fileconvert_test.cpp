// The editor's test conversion: a generated source converted with each format row this
// computer's FFmpeg can encode, each output checked with ffprobe; bad sources and targets give
// their error texts, never "Finished.".
#include "channelconfig.h"
#include "channelconfig_test_util.h"

#include "formats.h"
#include "inifile.h"

#include <QProgressBar>

namespace {

// Asks ffprobe for one entry of the first matching stream, without wrapper or key, and keeps the
// first line only. It gives an empty text when the stream does not exist, which is how the rows
// below expect "no such stream".
QString Probe(const QString& file, const char* stream, const char* entry)
{
    QProcess p;
    p.start(QStringLiteral("ffprobe"),
            {"-v", "error", "-select_streams", stream, "-show_entries", QStringLiteral("stream=") + entry, "-of", "default=nw=1:nk=1", file});
    p.waitForFinished(60000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed().section(u'\n', 0, 0);
}

// One second of moving pictures (PAL size unless told) with stereo PCM sound.
QString MakeSource(const QString& dir, const QString& size = QStringLiteral("720x576"))
{
    // The size is part of the file name, so the PAL and HD sources do not overwrite each other.
    const QString file = dir + QStringLiteral("source%1.mkv").arg(size);
    QProcess p;
    // testsrc2 at 25 fps with a 1 kHz stereo sine, stored as FFV1 and 16-bit PCM, both lossless,
    // so each tested row starts from the same known input.
    p.start(QStringLiteral("ffmpeg"),
            {"-v", "error", "-y", "-f", "lavfi", "-i", QStringLiteral("testsrc2=size=%1:rate=25:duration=1").arg(size), "-f", "lavfi", "-i",
             "sine=frequency=1000:sample_rate=48000:duration=1", "-ac", "2", "-c:v", "ffv1", "-c:a", "pcm_s16le", file});
    p.waitForFinished(60000);
    return file;
}

class FileConvert : public EditorStation {
protected:
    // Converts with format row `row` and parameter text `params`; the texts of the boxes shown.
    QStringList Convert(const QString& source, const QString& target, int row, const QString& params)
    {
        // %1 appears twice: once as the Format row and once in the FormatParams key name, so the
        // parameters belong to the chosen row.
        WriteChannel(QStringLiteral("[Settings]\nActiveProfile=P\n[P]\nTitle=P\nEncoders=1\n"
                                    "[PEncoder0]\nTitle=e\nFormat=%1\nFormatParams%1=%2\n")
                         .arg(row)
                         .arg(params)
                         .toUtf8());
        // Cleared so the returned list holds only the boxes of this conversion.
        Messages.clear();
        TfChannelConfig dlg;
        IniFile ini(ChannelFile());
        dlg.Prepare(true, ini, QStringLiteral("P"));
        // Node 0,0 is the encoder written above, whose format and parameters drive the conversion.
        dlg.SelectNode(TNodePath{0, 0});
        dlg.ConvertFile(source, target);
        // Waits up to two minutes for the first box; the slow HD and hardware rows need the
        // margin.
        EXPECT_TRUE(WaitUntil([&] { return !Messages.isEmpty(); }, 120000)) << "row " << row;
        // The progress bar is checked only on success; an error box says nothing about it.
        if (Messages == QStringList{QStringLiteral("Finished.")}) {
            EXPECT_EQ(dlg.findChild<QProgressBar*>(QStringLiteral("ProgressBar"))->value(), 100);
        }
        bool restart = false;
        // Finish(false) ends the dialog as if cancelled.
        dlg.Finish(false, restart);
        return Messages;
    }
};

TEST_F(FileConvert, EveryEncodableFormatRowGivesAProbedFile)
{
    const QString source = MakeSource(Station.Dir());
    ASSERT_EQ(Probe(source, "v:0", "codec_name"), QStringLiteral("ffv1"));
    const QString hd = MakeSource(Station.Dir(), QStringLiteral("1920x1080"));
    struct Row {
        int row;
        const char* params;
        const char* video;  // expected codec names; empty: no such stream
        const char* audio;
        bool hardware;    // needs a graphics card this computer may not have
        bool hd = false;  // an HD format: converted from an HD source
    } rows[] = {
        {0, "", "h264", "mp2", false},
        {1, "yuv420p;320;240;ultrafast;1M;;", "h264", "aac", false},
        {2, ";;4M;;;", "mpeg2video", "pcm_dvd", false},
        {3, "128k;;;4M;;;", "mpeg2video", "mp3", false},
        {4, "16:9;", "dvvideo", "pcm_s16le", false},
        {5, "", "dvvideo", "pcm_s16le", false},
        {6, "", "dvvideo", "pcm_s16le", false},
        {7, "", "mpeg2video", "pcm_s24le", false, true},
        {8, "ultrafast;", "h264", "pcm_s24le", false},
        {9, "", "h264", "mp2", true},
        {10, "", "h264", "aac", true},
        {11, "", "hevc", "mp2", true},
        {12, "", "hevc", "aac", true},
        {13, "", "", "mp3", false},
        {14, "", "", "pcm_s16le", false},
        {15, "", "", "pcm_s16le", false},
    };
    for (const Row& r : rows) {
        // The target takes the extension of its format row, so the output matches what that row
        // writes.
        const QString target = Station.Dir() + QStringLiteral("out%1.").arg(r.row) + Formats()[std::size_t(r.row)].Ext;
        const QStringList shown = Convert(r.hd ? hd : source, target, r.row, QString::fromUtf8(r.params));
        // A hardware row may fail on a computer without a suitable graphics card; it is reported
        // and skipped rather than failed.
        if (r.hardware && shown != QStringList{QStringLiteral("Finished.")}) {
            std::cout << "row " << r.row << " not encodable here: " << shown.join(u' ').toStdString() << "\n";
            continue;
        }
        // Fatal: a failed software row stops the loop, since probing a missing output would only
        // add noise.
        ASSERT_EQ(shown, QStringList{QStringLiteral("Finished.")}) << "row " << r.row;
        EXPECT_EQ(Probe(target, "v:0", "codec_name"), QString::fromUtf8(r.video)) << "row " << r.row;
        // For audio-only rows an empty video name is expected, meaning Probe found no video
        // stream.
        EXPECT_EQ(Probe(target, "a:0", "codec_name"), QString::fromUtf8(r.audio)) << "row " << r.row;
    }
}

TEST_F(FileConvert, BadSourceOrTargetGivesTheErrorText)
{
    // 4096 bytes of "x" are no media, so reading the source fails.
    Station.WriteFile(QStringLiteral("bad.ts"), QByteArray(4096, 'x'));
    QStringList shown = Convert(Station.Dir() + QStringLiteral("bad.ts"), Station.Dir() + QStringLiteral("o.mpg"), 0, "");
    ASSERT_EQ(shown.size(), 1);
    EXPECT_NE(shown[0], QStringLiteral("Finished."));
    EXPECT_FALSE(shown[0].isEmpty());

    const QString source = MakeSource(Station.Dir());
    shown = Convert(source, Station.Dir() + QStringLiteral("no/such/folder/o.mpg"), 0, "");
    ASSERT_EQ(shown.size(), 1);
    EXPECT_NE(shown[0], QStringLiteral("Finished.")) << "a target that cannot be written is no success";
    // The failed conversion must leave no file behind.
    EXPECT_FALSE(QFile::exists(Station.Dir() + QStringLiteral("no/such/folder/o.mpg")));

    // Converting a file onto itself is refused before anything is written.
    const QByteArray before = ReadAll(source);
    shown = Convert(source, source, 0, "");
    ASSERT_EQ(shown.size(), 1);
    EXPECT_TRUE(shown[0].startsWith(QStringLiteral("The target is the source file"))) << shown[0].toStdString();
    // The source bytes are unchanged, so the refusal came before anything was written.
    EXPECT_EQ(ReadAll(source), before);
}

}  // namespace
