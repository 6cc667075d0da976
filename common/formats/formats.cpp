/*
 * Holds the process-wide table of output formats and turns a row's option template into FFmpeg
 * output options. Formats() keeps a function-local static vector seeded from BuiltInFormats().
 * AddFormat and LoadExtraFormats append to it, and ResetFormats puts back the built-in rows.
 * ExpandTemplate first puts the audio splitter for the channel count in place of
 * AudioSplitterFilterComplex. It then walks the template's "#...#" placeholders left to right,
 * taking one ";"-ended value for each and either substituting it or deleting the option by
 * kRemovals. ResilientOutputOptions and WritesMp4 adjust the finished option text, and the
 * remaining functions map FFmpeg format numbers to names.
 */
#include "formats.h"

#include "inifile.h"

#include <QStringList>

namespace {

// The template contains no "#" at all, so ExpandTemplate only replaces AudioSplitterFilterComplex
// in it and uses none of the parameter text.
QString XdcamHd422Template()
{
    return QStringLiteral("-pix_fmt yuv422p -vcodec mpeg2video -flags +ildct -non_linear_quant 1 -top 1 -dc 10 -qmin 3  -qmax 10  "
                          "-lmin \"1*QP2LAMBDA\" -vtag xdv3 -sc_threshold 1000000000  -g 12 -bf 2 -aspect 16:9 -b:v 50000k "
                          "-minrate 50000k -maxrate 50000k -bufsize 36408333 -color_primaries bt709 -color_trc bt709 "
                          "-colorspace bt709  -video_format component  -color_range 1 -intra_matrix  "
                          "8,17,17,19,17,19,21,21,21,21,21,21,23,22,23,24,24,24,24,24,24,24,25,25,25,26,26,26,29,29,29,26,26,26,"
                          "25,25,27,27,28,29,29,29,31,32,32,31,31,30,30,33,33,34,34,34,38,38,37,37,43,43,44,50,50,58"
                          " -inter_matrix "
                          "16,17,17,18,18,18,19,19,19,19,20,20,20,20,20,21,21,21,21,21,21,22,22,22,22,22,22,22,23,23,23,23,23,23,"
                          "23,23,24,24,24,25,24,24,24,25,26,26,26,26,25,27,27,27,27,27,28,28,28,28,30,30,30,31,31,33"
                          " -metadata creation_time=now -acodec pcm_s24le -ar 48000 AudioSplitterFilterComplex -r 25  "
                          "-signal_standard 4  -f mxf ");
}

// Each row is {Name, Value, Ext} in TFormats field order. Their order fixes the indices FormatName
// and FormatValue take, and rows from LoadExtraFormats come after them.
std::vector<TFormats> BuiltInFormats()
{
    return {
        {"h264-mpg", "-c:v h264 -g 50  -s #VideoWidth#x#VideoHeight#  -preset superfast -pix_fmt yuv420p -aspect #Aspect# -f mpegts", "mpg"},
        {"h264-mp4",
         "-pix_fmt #pix_fmt# -c:a aac -b:a 64k -g 12 -s #VideoWidth#x#VideoHeight# -c:v libx264 -preset #preset#  -b:v #VBitrate# -aspect #Aspect#",
         "mp4"},
        {"mpeg2-pcm",
         "-c:v mpeg2video -s #VideoWidth#x#VideoHeight# -b:v #VBitrate#  -minrate #MinBitrate# -maxrate #MaxBitrate# -aspect #Aspect# -c:a pcm_s16be "
         "-f vob",
         "mpg"},
        {"mpeg2",
         "-c:v mpeg2video -c:a mp3 -b:a #ABitrate# -s #VideoWidth#x#VideoHeight# -b:v #VBitrate#  -minrate #MinBitrate# -maxrate #MaxBitrate# "
         "-aspect #Aspect# -f mpegts",
         "mpg"},
        {"DV AVI", "-pix_fmt yuv420p -aspect #Aspect# -c:v dvvideo -c:a pcm_s16le -b:a 48000 -ac 2", "avi"},
        {"MXF DV 16:9",
         "-pix_fmt yuv420p -aspect 16:9 -c:v dvvideo  -color_primaries bt470bg -color_trc gamma28 -colorspace bt470bg  -signal_standard 4  -metadata "
         "creation_time=now -c:a pcm_s16le -b:a 48000 #PhaseField(t,b)# AudioSplitterFilterComplex -f mxf",
         "mxf"},
        {"MXF DV",
         "-pix_fmt yuv420p -c:v dvvideo  -color_primaries bt470bg -color_trc gamma28 -colorspace bt470bg  -signal_standard 4  -metadata "
         "creation_time=now -c:a pcm_s16le -b:a 48000 #PhaseField(t,b)# AudioSplitterFilterComplex -f mxf",
         "mxf"},
        {"xdcamhd422 50M", XdcamHd422Template(), "mxf"},
        {"XDCAM Long50",
         "-pix_fmt yuv422p10le -vcodec libx264 -vlevel 4.2 -preset #preset# -b:v 50M -bufsize 100M  -g 12  -bf 2 -aspect 16:9  -color_primaries "
         "bt709 -color_trc bt709 -colorspace bt709  -acodec pcm_s24le -ar 48000 -metadata creation_time=now -acodec pcm_s24le -ar 48000 "
         "AudioSplitterFilterComplex -r 50  -signal_standard 4  -f mxf ",
         "mxf"},
        {"H.264 Nvidia", "-acodec mp2 -c:v h264_nvenc -preset #preset#  -b:v #VBitrate# -s #VideoWidth#x#VideoHeight# -aspect #Aspect#", "mp4"},
        {"H.264 ATI   ", "-c:a aac -b:a 64k -c:v h264_amf   -preset #preset# -b:v #VBitrate# -s #VideoWidth#x#VideoHeight# -aspect #Aspect#", "mp4"},
        {"HEVC NVIDIA ", "-acodec mp2  -c:v hevc_nvenc -preset #preset# -b:v #VBitrate# -s #VideoWidth#x#VideoHeight# -aspect #Aspect# -f mpegts",
         "m2t"},
        {"HEVC ATI    ", "-c:a aac -b:a 64k -c:v hevc_amf   -b:v #VBitrate# -s #VideoWidth#x#VideoHeight# -aspect #Aspect#", "mp4"},
        {"mp3    ", "-vn -c:a mp3", "mp4"},
        {"PCM wav    ", "-vn -c:a pcm_s16le ", "wav"},
        {"Audio only", "-vn -c:a copy", "wav"},
    };
}

// One deletion rule: when placeholder gets an empty value, pattern (the option word together with
// its placeholder) is removed. Every occurrence is removed when all is set, otherwise only the
// first.
struct Removal {
    const char* placeholder;
    const char* pattern;
    bool all;
};

// What an empty value deletes from the template.
constexpr Removal kRemovals[] = {
    {"#VideoWidth#", "-s #VideoWidth#", false},      {"#VideoHeight#", "x#VideoHeight#", false},
    {"#ABitrate#", "-b:a #ABitrate#", false},        {"#AudioSampleRate#", "-ar #AudioSampleRate#", false},
    {"#VBitrate#", "-b:v #VBitrate#", true},         {"#MinBitrate#", "-minrate #MinBitrate#", true},
    {"#MaxBitrate#", "-maxrate #MaxBitrate#", true}, {"#Aspect#", "-aspect #Aspect#", true},
    {"#pix_fmt#", "-pix_fmt #pix_fmt#", true},       {"#PhaseField(t,b)#", "#PhaseField(t,b)#", true},
    {"#preset#", "-preset #preset#", false},
};

// QString::replace would replace every match. ExpandTemplate needs only the first, so that a
// placeholder written twice takes two successive values from the parameter text.
void ReplaceFirst(QString& text, const QString& what, const QString& with)
{
    const qsizetype at = text.indexOf(what);
    if (at >= 0)
        text.replace(at, what.size(), with);
}

}  // namespace

// Built on first call. AddFormat pushes into this vector, which may reallocate it, so references
// to rows taken before an append must not be kept across it.
std::vector<TFormats>& Formats()
{
    static std::vector<TFormats> table = BuiltInFormats();
    return table;
}

// at() throws std::out_of_range for an index outside the table. A negative index becomes a huge
// size_t, so it throws too.
QString FormatName(int index) { return Formats().at(size_t(index)).Name; }

QString FormatValue(int index) { return Formats().at(size_t(index)).Value; }

// The brace list follows TFormats' field order (Name, Value, Ext), so value and ext swap places
// relative to the parameter order.
void AddFormat(const QString& name, const QString& ext, const QString& value) { Formats().push_back({name, value, ext}); }

void LoadExtraFormats(const IniFile& config)
{
    const QString section = QStringLiteral("Formats");
    for (const QString& name : config.ReadSection(section)) {
        const QString text = config.ReadString(section, name, QString());
        // Only the first ':' splits, so "mkv:-c:v copy" gives extension "mkv" and template "-c:v
        // copy". A bare "-c:v copy" would instead give extension "-c" and template "v copy", so a
        // template containing ':' needs an extension before it, possibly an empty one.
        const qsizetype colon = text.indexOf(u':');
        if (colon < 0)
            AddFormat(name, QString(), text);
        else
            AddFormat(name, text.left(colon), text.mid(colon + 1));
    }
}

void ResetFormats() { Formats() = BuiltInFormats(); }

// Every case reads the audio of input 1 ("[1:a]") and maps the video of input 0. Each channel
// becomes a labelled mono stream [aN], mapped in channel order.
QString AudioSplitterFilter(int channels)
{
    switch (channels) {
    case 2: return QStringLiteral("-filter_complex \"[1:a]channelsplit=channel_layout=stereo[a1][a2]\" -map 0:v -map \"[a1]\" -map \"[a2]\"  ");
    case 8:
        return QStringLiteral("-filter_complex \"[1:a]channelsplit=channel_layout=7.1[a1][a2][a3][a4][a5][a6][a7][a8]\" -map 0:v "
                              "-map \"[a1]\" -map \"[a2]\" -map \"[a3]\" -map \"[a4]\" -map \"[a5]\" -map \"[a6]\" -map \"[a7]\" -map \"[a8]\" ");
    case 16: {
        // Builds "[a1]...[a16]" and sixteen -map options in a loop, giving the same shape as the
        // 2- and 8-channel texts.
        QString labels, maps;
        for (int n = 1; n <= 16; ++n) {
            labels += QStringLiteral("[a%1]").arg(n);
            maps += QStringLiteral(" -map \"[a%1]\"").arg(n);
        }
        return QStringLiteral("-filter_complex \"[1:a]channelsplit=channel_layout=hexadecagonal") + labels + QStringLiteral("\" -map 0:v") + maps;
    }
    default: return QString();
    }
}

QString ExpandTemplate(const QString& templ, const QString& params, int channels)
{
    QString w = templ;
    // Done before the placeholder scan. The splitter text holds no "#", so it uses up no parameter
    // value, and for a channel count without a splitter the word simply vanishes.
    ReplaceFirst(w, QStringLiteral("AudioSplitterFilterComplex"), AudioSplitterFilter(channels));
    QString p = params;
    // Each round takes the first "#...#" pair still in w and the next value from p, so values
    // match placeholders by position. Trace: "-s #VideoWidth#x#VideoHeight# -aspect #Aspect#" with
    // "1920;1080;;" gives "-s 1920x1080 ", because the empty third value deletes "-aspect
    // #Aspect#".
    for (;;) {
        const qsizetype first = w.indexOf(u'#');
        if (first < 0)
            break;
        const qsizetype second = w.indexOf(u'#', first + 1);
        if (second < 0)
            break;  // a lone "#" stays as text
        const QString h = w.mid(first, second - first + 1);

        QString v;
        // A value counts only when a ';' ends it. With "1920;1080" the height gets an empty value
        // and "x#VideoHeight#" is deleted. Once p is used up, every later placeholder gets an
        // empty value too.
        const qsizetype semicolon = p.indexOf(u';');
        if (semicolon >= 0) {
            v = p.left(semicolon);
            p.remove(0, semicolon + 1);
        }

        if (!v.isEmpty()) {
            // A phase value is wrapped as a video filter: "t" becomes -vf "phase=t".
            if (h == QLatin1String("#PhaseField(t,b)#"))
                ReplaceFirst(w, h, QStringLiteral("-vf \"phase=") + v + QStringLiteral("\" "));
            else
                ReplaceFirst(w, h, v);
            continue;
        }
        // Compared with the size after the rules run, to tell whether any rule removed something.
        const qsizetype before = w.size();
        // Rules with all set delete every copy at once. A template that repeats "-b:v #VBitrate#"
        // therefore loses all copies in one round instead of using up a value per copy.
        for (const Removal& r : kRemovals) {
            if (h != QLatin1String(r.placeholder))
                continue;
            if (r.all)
                w.remove(QLatin1String(r.pattern));
            else
                ReplaceFirst(w, QLatin1String(r.pattern), QString());
        }
        // An unknown placeholder, or a known one standing without its option, goes by itself;
        // this also guarantees that every round shortens the text.
        if (w.size() == before)
            ReplaceFirst(w, h, QString());
    }
    return w;
}

QString PixelFormatName(int format)
{
    // Numbers not listed, such as 2 or 7, give the fixed text "unknown pix_fmt", not an empty
    // string as the sample helpers below give.
    switch (format) {
    case 0: return QStringLiteral("yuv420p");
    case 1: return QStringLiteral("yuyv422");
    case 3: return QStringLiteral("bgr24");
    case 4: return QStringLiteral("yuv422p");
    case 5: return QStringLiteral("yuv444p");
    case 6: return QStringLiteral("yuv410p");
    case 8: return QStringLiteral("gray8");
    case 11: return QStringLiteral("pal8");
    case 15: return QStringLiteral("uyvy422");
    case 25: return QStringLiteral("argb");
    case 64: return QStringLiteral("yuv420p10le");
    case 65: return QStringLiteral("yuv422p10be");
    case 66: return QStringLiteral("yuv422p10le");
    case 104: return QStringLiteral("nv20le");
    case 105: return QStringLiteral("nv20be");
    case 154: return QStringLiteral("yuv440p10le");
    case 155: return QStringLiteral("yuv440p10be");
    default: return QStringLiteral("unknown pix_fmt");
    }
}

QString SampleCodecName(int format)
{
    // The three sample helpers agree case by case, with 1 and 8 both meaning 16-bit. An unknown
    // number gives empty names and 0 bits together.
    switch (format) {
    case 0: return QStringLiteral("pcm_s8le");
    case 1:
    case 8: return QStringLiteral("pcm_s16le");
    case 2: return QStringLiteral("pcm_s32le");
    default: return QString();
    }
}

QString SampleFormatName(int format)
{
    switch (format) {
    case 0: return QStringLiteral("s8");
    case 1:
    case 8: return QStringLiteral("s16");
    case 2: return QStringLiteral("s32");
    default: return QString();
    }
}

int BitsPerSample(int format)
{
    switch (format) {
    case 0: return 8;
    case 1:
    case 8: return 16;
    case 2: return 32;
    default: return 0;
    }
}

bool WritesMp4(const QString& options, const QString& ext)
{
    static const QStringList kinds{QStringLiteral("mp4"), QStringLiteral("mov"), QStringLiteral("m4a"),  QStringLiteral("m4v"),
                                   QStringLiteral("3gp"), QStringLiteral("3g2"), QStringLiteral("ipod"), QStringLiteral("psp")};
    // The last "-f" wins, as on FFmpeg's command line.
    const QStringList words = options.split(u' ', Qt::SkipEmptyParts);
    QString format;
    // Stops one word early so that words[i + 1] exists, which means a trailing "-f" with nothing
    // after it is ignored. "-f mpegts -f mp4" ends with "mp4".
    for (qsizetype i = 0; i + 1 < words.size(); ++i)
        if (words[i] == u"-f")
            format = words[i + 1];
    if (format.isEmpty())
        format = ext.startsWith(u'.') ? ext.mid(1) : ext;
    return kinds.contains(format.toLower());
}

QString ResilientOutputOptions(const QString& options, const QString& ext)
{
    const QStringList words = options.split(u' ', Qt::SkipEmptyParts);
    QString out = options;
    // Each packet leaves the muxer's buffer at once: what was muxed reaches the writers.
    if (!words.contains(QStringLiteral("-flush_packets")))
        out += QStringLiteral(" -flush_packets 1");
    if (WritesMp4(options, ext) && !words.contains(QStringLiteral("-movflags")))
        out += QStringLiteral(" -movflags +frag_keyframe+empty_moov+delay_moov+default_base_moof -frag_duration 1000000");
    return out;
}
