// Media commands: what the encoder sees of an input, and the FFmpeg library check.
#include <QString>

#include "command.h"
#include "media.h"

namespace {

// Takes microseconds, where a negative value means the length is not known; 2500000 prints as
// "2.500 s".
QString Duration(int64_t us)
{
    if (us < 0)
        return QStringLiteral("unknown");
    return QString::asprintf("%.3f s", us / 1e6);
}

int RunMediaInfo(const QStringList& args)
{
    // Accepts one or two arguments, the input and an optional input option text; any other count
    // exits with 2.
    if (args.size() < 1 || args.size() > 2)
        return 2;
    ingest::media::Encoder encoder;
    // Ten seconds, the limit the help text gives for a URL.
    encoder.SetReadTimeout(10000);
    // A negative task number means the input could not be opened, and LastError then holds the
    // reason.
    const int task = encoder.AddTask(args[0].toStdString(), args.size() > 1 ? args[1].toStdString() : std::string());
    if (task < 0) {
        CtlError(QString::fromStdString(encoder.LastError()));
        return 1;
    }
    const ingest::media::InputInfo info = encoder.GetInputInfo(task, 0);
    // Prints the container summary one line at a time, with empty lines dropped.
    for (const QString& line : QString::fromStdString(info.file_info).split('\n', Qt::SkipEmptyParts))
        CtlPrint(line);
    CtlPrint(QStringLiteral("File size: %1").arg(info.file_size));
    CtlPrint(QStringLiteral("Duration: %1").arg(Duration(info.duration_us)));
    int index = 0;
    for (const auto& s : info.streams) {
        using T = ingest::media::StreamInfo::Type;
        const QString type = s.type == T::kVideo ? "video" : s.type == T::kAudio ? "audio" : "other";
        // Each arg() fills the lowest placeholder left, so the calls run in %1 to %10 order. The
        // three-string arg() fills %2, %3 and %4 at once, and the frame rate gets two decimals.
        CtlPrint(QStringLiteral("stream %1: %2 %3 duration=%4 bitrate=%5 size=%6x%7 rate=%8 samplerate=%9 channels=%10")
                     .arg(index++)
                     .arg(type, QString::fromStdString(s.codec), Duration(s.duration_us))
                     .arg(s.bit_rate)
                     .arg(s.width)
                     .arg(s.height)
                     .arg(s.frame_rate, 0, 'f', 2)
                     .arg(s.sample_rate)
                     .arg(s.channels));
    }
    return 0;
}

int RunMediaVersion(const QStringList& args)
{
    if (!args.isEmpty())
        return 2;
    CtlPrint(QStringLiteral("FFmpeg %1").arg(QString::fromStdString(ingest::media::LibraryVersionText())));
    // An empty string means every library matches the build; otherwise the string describes the
    // mismatch.
    const std::string mismatch = ingest::media::CheckLibraryVersions();
    if (!mismatch.empty()) {
        CtlError(QStringLiteral("library mismatch: %1").arg(QString::fromStdString(mismatch)));
        return 1;
    }
    CtlPrint(QStringLiteral("libraries match the build"));
    return 0;
}

}  // namespace

INGEST_CTL_COMMAND("media-info", "media-info FILE|URL [INPUT-OPTIONS]",
                   "Opens a file or URL the way the recorder's input encoder does (with the optional input "
                   "option text, e.g. \"-analyzeduration 5000000\") and prints the container summary, file size, "
                   "duration and per-stream type, codec, duration, bit rate, picture size, frame rate, sample rate "
                   "and channels. Gives up on a URL after 10 s. Exit 1 when the input cannot be opened.",
                   &RunMediaInfo);
INGEST_CTL_COMMAND("media-version", "media-version",
                   "Prints the version of the FFmpeg libraries in use and checks that each library's major "
                   "version is the one the programs were built with (the recorder's start-up check). Exit 1 on a "
                   "mismatch.",
                   &RunMediaVersion);
