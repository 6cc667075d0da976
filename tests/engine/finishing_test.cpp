// The finishing step (fragmented MP4 made regular) and the mending of recorded-file lists, on
// files made by the installed ffmpeg: no engine, a few seconds.
#include "file_finisher.h"
#include "formats.h"
#include "list_mender.h"
#include "test_station.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QThread>
#include <cstdio>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

QString RunTool(const QString& program, const QStringList& args)
{
    QProcess p;
    p.start(program, args);
    p.waitForFinished(120000);
    EXPECT_EQ(p.exitCode(), 0) << program.toStdString() << " " << args.join(u' ').toStdString() << "\n" << p.readAllStandardError().toStdString();
    return QString::fromUtf8(p.readAllStandardOutput());
}

// Ten seconds of picture and tone through the h264/mp4 row as the engine expands it (one
// thread: the same packets every run), written to file with extra muxer options.
void Record(const QString& file, const QString& extra)
{
    const QString row = ExpandTemplate(FormatValue(1), QStringLiteral("yuv420p;320;240;superfast;1M;4:3;"), 2);
    QStringList args{QStringLiteral("-nostdin"), QStringLiteral("-v"),
                     QStringLiteral("error"),    QStringLiteral("-y"),
                     QStringLiteral("-f"),       QStringLiteral("lavfi"),
                     QStringLiteral("-i"),       QStringLiteral("testsrc=size=320x240:rate=25:duration=10"),
                     QStringLiteral("-f"),       QStringLiteral("lavfi"),
                     QStringLiteral("-i"),       QStringLiteral("sine=frequency=440:sample_rate=48000:duration=10"),
                     QStringLiteral("-threads"), QStringLiteral("1")};
    args << row.split(u' ', Qt::SkipEmptyParts) << extra.split(u' ', Qt::SkipEmptyParts) << file;
    RunTool(QStringLiteral("ffmpeg"), args);
}

// Every packet of every stream with its timestamps, size and checksum, as stored.
QStringList Packets(const QString& file)
{
    return RunTool(QStringLiteral("ffmpeg"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-copyts"), QStringLiteral("-i"), file,
                                              QStringLiteral("-map"), QStringLiteral("0"), QStringLiteral("-c"), QStringLiteral("copy"),
                                              QStringLiteral("-f"), QStringLiteral("framemd5"), QStringLiteral("-")})
        .split(u'\n', Qt::SkipEmptyParts)
        .filter(QRegularExpression(QStringLiteral("^\\d")));
}

QString Streams(const QString& file)
{
    return RunTool(QStringLiteral("ffprobe"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
                                               QStringLiteral("stream=index,codec_name,codec_tag_string,profile,width,height,sample_aspect_ratio,"
                                                              "pix_fmt,time_base,start_pts,sample_rate,channels:stream_tags:stream_disposition"),
                                               file});
}

QByteArray ReadAll(const QString& file)
{
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool HasBox(const QString& file, const char* type) { return ReadAll(file).contains(type); }

std::string Native(const QString& file) { return QFile::encodeName(file).toStdString(); }

}  // namespace

// A fragmented recording, finished, holds exactly the packets and streams of the same recording
// written as a regular MP4 the usual way: only the last sound packet's length differs (the
// regular muxer trims the encoder's end padding, which fragments do not carry).
TEST(Finishing, FragmentedRecordingBecomesTheRegularFile)
{
    ResetFormats();
    TestStation station;
    const QString regular = station.Dir() + QStringLiteral("regular.mp4");
    const QString file = station.Dir() + QStringLiteral("fragmented.mp4");
    Record(regular, QString());
    Record(file, ResilientOutputOptions(QString(), QStringLiteral("mp4")));
    ASSERT_TRUE(HasBox(file, "moof"));
    const int fd = ::open(Native(file).c_str(), O_RDONLY);
    EXPECT_TRUE(TFileFinisher::IsFragmented(fd));
    ::close(fd);

    EXPECT_EQ(TFileFinisher::Finish(Native(file)), QString());
    EXPECT_FALSE(HasBox(file, "moof")) << "no fragments left";
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(TFileFinisher::TemporaryName(Native(file)))));
    EXPECT_EQ(Streams(file), Streams(regular));
    QStringList finished = Packets(file), expected = Packets(regular);
    ASSERT_EQ(finished.size(), expected.size());
    ASSERT_GT(finished.size(), 700);
    EXPECT_EQ(finished.mid(0, finished.size() - 1), expected.mid(0, expected.size() - 1));
    EXPECT_EQ(finished.last().section(u',', 0, 2), expected.last().section(u',', 0, 2)) << "the last packet starts where it did";
    // Another reader sees the same picture track (the index's bit rates included).
    const QString mediainfo = QStandardPaths::findExecutable(QStringLiteral("mediainfo"));
    if (!mediainfo.isEmpty()) {
        const QStringList video{QStringLiteral("--Inform=Video;%Format%|%Format_Profile%|%BitRate%|%BitRate_Maximum%|%FrameCount%|%Width%x%Height%|"
                                               "%DisplayAspectRatio%|%FrameRate%|%Duration%")};
        EXPECT_EQ(RunTool(mediainfo, video + QStringList{file}), RunTool(mediainfo, video + QStringList{regular}));
    }

    // A regular file is left alone.
    const QByteArray before = ReadAll(regular);
    EXPECT_EQ(TFileFinisher::Finish(Native(regular)), QString());
    EXPECT_EQ(ReadAll(regular), before);
}

// What a crash leaves behind is mended at the next start: a file cut short keeps its line with
// its real size, a finishing step cut short leaves its fragmented file (whole) and a temporary
// file that is removed, an empty or vanished file loses its line; a file still locked by its
// writer is not touched; lines with sizes stay as they are.
TEST(Finishing, ListMenderTakesWhatCrashesLeave)
{
    TestStation station;
    const QString dir = station.Dir();
    const QString cut = dir + QStringLiteral("cut.mp4");
    Record(cut, ResilientOutputOptions(QString(), QStringLiteral("mp4")));
    const QString finishing = dir + QStringLiteral("finishing.mp4");
    QFile::copy(cut, finishing);
    const QString temporary = QString::fromStdString(TFileFinisher::TemporaryName(Native(finishing)));
    {
        QFile t(temporary);
        ASSERT_TRUE(t.open(QIODevice::WriteOnly));
        t.write("half a regular file");
    }
    const QString empty = dir + QStringLiteral("empty.mp4");
    QFile(empty).open(QIODevice::WriteOnly);
    const QString gone = dir + QStringLiteral("gone.mp4");
    const QString open = dir + QStringLiteral("open.mp4");
    QFile::copy(cut, open);
    const int writer = ::open(Native(open).c_str(), O_RDWR);
    ASSERT_TRUE(RecordingLock(writer));
    const QString old = dir + QStringLiteral("old.mp4");
    QFile::copy(cut, old);
    const qint64 size = QFileInfo(cut).size();

    QStringList lines{old + QStringLiteral("=123"), cut + QStringLiteral("=0"),  finishing + QStringLiteral("=0"),
                      empty + QStringLiteral("=0"), gone + QStringLiteral("=0"), open + QStringLiteral("=0")};
    QStringList mended;
    const qint64 total = MendRecordedList(lines, [&](const QString& name, qint64 s) { mended << name + u'=' + QString::number(s); });
    EXPECT_EQ(lines, (QStringList{old + QStringLiteral("=123"), cut + u'=' + QString::number(size), finishing + u'=' + QString::number(size),
                                  open + QStringLiteral("=0")}));
    EXPECT_EQ(mended, (QStringList{cut + u'=' + QString::number(size), finishing + u'=' + QString::number(size), empty + QStringLiteral("=0"),
                                   gone + QStringLiteral("=0")}));
    EXPECT_EQ(total, 3 * size) << "the capacity pass counts the mended files (and the listed one by its real size)";
    EXPECT_FALSE(QFileInfo::exists(temporary));
    EXPECT_FALSE(QFileInfo::exists(empty));
    EXPECT_TRUE(QFileInfo::exists(open));
    EXPECT_GT(
        RunTool(QStringLiteral("ffprobe"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-count_frames"),
                                            QStringLiteral("-select_streams"), QStringLiteral("v:0"), QStringLiteral("-show_entries"),
                                            QStringLiteral("stream=nb_read_frames"), QStringLiteral("-of"), QStringLiteral("csv=p=0"), finishing})
            .trimmed()
            .toInt(),
        240);

    // Once its writer has ended, the open file is mended too, and only once.
    ::close(writer);
    mended.clear();
    MendRecordedList(lines, [&](const QString& name, qint64 s) { mended << name + u'=' + QString::number(s); });
    EXPECT_EQ(mended, QStringList{open + u'=' + QString::number(size)});
    mended.clear();
    MendRecordedList(lines, [&](const QString& name, qint64 s) { mended << name + u'=' + QString::number(s); });
    EXPECT_TRUE(mended.isEmpty());
}

// Run by the next test in a process of its own: finishes the file named by the environment.
TEST(Finishing, FinishNamedFile)
{
    const QByteArray path = qgetenv("INGEST_TEST_FINISH");
    if (path.isEmpty())
        GTEST_SKIP() << "only as the next test's child";
    EXPECT_EQ(TFileFinisher::Finish(path.toStdString()), QString());
}

// A process killed at any moment of the finishing step leaves one whole file under the
// recording's name (fragmented before the rename, regular after), never none, and a temporary
// file at most, which the list mender removes.
TEST(Finishing, KillDuringFinishingLeavesOneWholeFile)
{
    ResetFormats();
    TestStation station;
    const QString source = station.Dir() + QStringLiteral("source.mp4");
    Record(source, ResilientOutputOptions(QString(), QStringLiteral("mp4")));
    const QString file = station.Dir() + QStringLiteral("rec.mp4");
    const QString temporary = QString::fromStdString(TFileFinisher::TemporaryName(Native(file)));
    // Finishes file in a child process; killAfterMs >= 0 kills it that long after the finishing
    // step has begun (its temporary file appeared).
    const auto finishInChild = [&](int killAfterMs) {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("INGEST_TEST_FINISH"), file);
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=Finishing.FinishNamedFile")});
        child.waitForStarted();
        QElapsedTimer t;
        if (killAfterMs >= 0) {
            while (!QFileInfo::exists(temporary) && child.state() == QProcess::Running)
                QThread::usleep(200);
            t.start();
            QThread::usleep(ulong(killAfterMs) * 1000);
            child.kill();
        } else {
            while (!QFileInfo::exists(temporary) && child.state() == QProcess::Running)
                QThread::usleep(200);
            t.start();
        }
        child.waitForFinished(60000);
        return t.elapsed();
    };
    QFile::copy(source, file);
    const qint64 whole = std::max<qint64>(finishInChild(-1), 8);
    ASSERT_FALSE(HasBox(file, "moof"));
    int regular = 0, fragmented = 0;
    for (int i = 0; i < 8; ++i) {
        QFile::remove(file);
        QFile::copy(source, file);
        const int after = int(whole * i / 8);
        finishInChild(after);
        ASSERT_TRUE(QFileInfo::exists(file)) << "never no file";
        (HasBox(file, "moof") ? fragmented : regular)++;
        EXPECT_EQ(
            RunTool(QStringLiteral("ffprobe"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-count_frames"),
                                                QStringLiteral("-select_streams"), QStringLiteral("v:0"), QStringLiteral("-show_entries"),
                                                QStringLiteral("stream=nb_read_frames"), QStringLiteral("-of"), QStringLiteral("csv=p=0"), file})
                .trimmed(),
            QStringLiteral("250"))
            << "killed " << after << " ms into a finishing step of " << whole << " ms";
        QStringList lines{file + QStringLiteral("=0")};
        MendRecordedList(lines, nullptr);
        EXPECT_EQ(lines, QStringList{file + u'=' + QString::number(QFileInfo(file).size())});
        EXPECT_FALSE(QFileInfo::exists(temporary));
    }
    std::fprintf(stderr, "the finishing step took %lld ms; killed 8 times in it: %d regular, %d fragmented files left\n", whole, regular, fragmented);
}

TEST(Finishing, OptionsForEveryContainer)
{
    const QString frag = QStringLiteral(" -movflags +frag_keyframe+empty_moov+delay_moov+default_base_moof -frag_duration 1000000");
    EXPECT_EQ(ResilientOutputOptions(QStringLiteral("-c:v libx264"), QStringLiteral("mp4")), QStringLiteral("-c:v libx264 -flush_packets 1") + frag);
    EXPECT_EQ(ResilientOutputOptions(QStringLiteral("-c:v libx264"), QStringLiteral("MOV")), QStringLiteral("-c:v libx264 -flush_packets 1") + frag);
    EXPECT_EQ(ResilientOutputOptions(QStringLiteral("-c:v h264 -f mpegts"), QStringLiteral("mp4")),
              QStringLiteral("-c:v h264 -f mpegts -flush_packets 1"));
    EXPECT_EQ(ResilientOutputOptions(QStringLiteral("-f mxf "), QStringLiteral("mxf")), QStringLiteral("-f mxf  -flush_packets 1"));
    EXPECT_EQ(ResilientOutputOptions(QStringLiteral("-c:a pcm_s16le -f mp4"), QStringLiteral("mpg")),
              QStringLiteral("-c:a pcm_s16le -f mp4 -flush_packets 1") + frag);
    // A row that chooses its own layout keeps it.
    EXPECT_EQ(ResilientOutputOptions(QStringLiteral("-movflags +faststart -flush_packets 0"), QStringLiteral("mp4")),
              QStringLiteral("-movflags +faststart -flush_packets 0"));
}
