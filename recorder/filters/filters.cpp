/*
 * Builds FFmpeg filter options from the profile's filter settings. Each filter maker returns its
 * piece, or an empty string when it is off. Join strings the pieces together with commas.
 * ActiveFilters builds the video chain after " -vf ", the audio chain after " -af ", and then the
 * volume option. Colour names and stored numbers become "0x" text with six hex digits, and the
 * timecode overlay searches for its font file.
 */
#include "filters.h"

#include "inifile.h"
#include "station.h"
#include "timecode.h"

#include <QDirIterator>
#include <QFileInfo>
#include <algorithm>

namespace {

QString Fixed2(double v) { return QString::number(v, 'f', 2); }

// Empty items are skipped, so filters that are off leave no stray commas; e.g. "", "yadif", ""
// gives "yadif".
void Join(QString& list, const QString& item)
{
    if (item.isEmpty())
        return;
    if (!list.isEmpty())
        list += u',';
    list += item;
}

struct NamedColor {
    const char* name;
    unsigned rgb;
};

constexpr NamedColor kColors[] = {
    {"black", 0x000000}, {"maroon", 0x800000},  {"green", 0x008000},  {"olive", 0x808000},  {"navy", 0x000080},       {"purple", 0x800080},
    {"teal", 0x008080},  {"gray", 0x808080},    {"silver", 0xC0C0C0}, {"red", 0xFF0000},    {"lime", 0x00FF00},       {"yellow", 0xFFFF00},
    {"blue", 0x0000FF},  {"fuchsia", 0xFF00FF}, {"aqua", 0x00FFFF},   {"white", 0xFFFFFF},  {"moneygreen", 0xC0DCC0}, {"skyblue", 0xA6CAF0},
    {"cream", 0xFFFBF0}, {"medgray", 0xA0A0A4}, {"ltgray", 0xC0C0C0}, {"dkgray", 0x808080},
};

// Masks to 24 bits, pads to six digits and uppercases the digits; e.g. 255 gives "0x0000FF".
QString Hex6(unsigned rgb) { return QStringLiteral("0x") + QString::number(rgb & 0xFFFFFF, 16).rightJustified(6, u'0').toUpper(); }

}  // namespace

std::optional<QString> ColorToHex(const QString& text)
{
    QString name = text.trimmed().toLower();
    // "clRed" and "red" both match the table once the text is lowercased and the prefix is cut.
    if (name.startsWith(QLatin1String("cl")))
        name.remove(0, 2);
    for (const NamedColor& c : kColors)
        if (name == QLatin1String(c.name))
            return Hex6(c.rgb);
    // A number is parsed from the original text. A negative value, one above 24 bits, or text that
    // cannot be parsed gives nullopt.
    const auto value = TextToInt64(text);
    if (!value || *value < 0 || *value > 0xFFFFFF)
        return std::nullopt;
    // Stored numbers are in blue-green-red byte order: low byte red.
    const unsigned bgr = unsigned(*value);
    // The outer bytes are swapped; e.g. a stored 255 (0x0000FF) comes out as "0xFF0000".
    return Hex6(((bgr & 0xFF) << 16) | (bgr & 0xFF00) | ((bgr >> 16) & 0xFF));
}

QString FrameRateText(double frameRate)
{
    // Any non-positive rate is written as "-1".
    if (frameRate <= 0)
        return QStringLiteral("-1");
    return FloatToText(frameRate);
}

QString HueFilter(const TFilter& f)
{
    if (!f.HueEnable)
        return QString();
    return QStringLiteral("hue=b=%1:s=%2:h=%3").arg(Fixed2(f.B), Fixed2(f.S), Fixed2(f.H));
}

QString DeInterlaceFilter(const TFilter& f) { return f.DeInterlace ? QStringLiteral("yadif") : QString(); }

QString NoiseReductionFilter(const TFilter& f)
{
    if (!f.NREnable)
        return QString();
    return QStringLiteral("afftdn='nr=%1:nf=%2:nt=%3':om='o'").arg(Fixed2(f.NR)).arg(f.NF).arg(f.NT);
}

QString AudioFilter(const TFilter& f) { return f.AudioFilterEnable ? QStringLiteral("-vol %1").arg(f.A) : QString(); }

QString ScaleFilter(int scale) { return QStringLiteral("scale=\"iw/%1:ih/%1\"").arg(scale); }

QString FreezeFilter(int thresholdThousandths, int durationSeconds)
{
    // The threshold is given in thousandths; e.g. 3 and 2 give "freezedetect=n=0.003:d=2".
    return QStringLiteral("freezedetect=n=%1:d=%2").arg(QString::number(thresholdThousandths / 1000.0, 'f', 3)).arg(durationSeconds);
}

QString TimecodeFontFile(const QString& fontName)
{
    const QString wanted = fontName + QStringLiteral(".ttf");
    const QString local = FontsDir() + wanted;
    // A font in the program's fonts folder comes first. Otherwise /usr/share/fonts is searched for
    // a case-insensitive name match.
    if (QFileInfo::exists(local))
        return local;
    QString fallback;
    QDirIterator it(QStringLiteral("/usr/share/fonts"), {QStringLiteral("*.ttf")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString file = QFileInfo(path).fileName();
        if (file.compare(wanted, Qt::CaseInsensitive) == 0)
            return path;
        // With no match, the first .ttf found is returned, or a DejaVuSans.ttf if one is seen. The
        // result is empty when no .ttf exists at all.
        if (fallback.isEmpty() || file == QLatin1String("DejaVuSans.ttf"))
            fallback = path;
    }
    return fallback;
}

QString OverlayTCFilter(const TOvetlayTC& tc, qint64 videoFrameCount, double frameRate, int videoWidth)
{
    const unsigned fontColor = unsigned(TextToInt64(tc.FontColor).value_or(0xFF0000));
    const QString border = Hex6(fontColor & 0x2F4F4F);

    QString position;
    switch (tc.Pos) {
    case 0: position = QStringLiteral(":x=0:y=0"); break;
    case 1: position = QStringLiteral(":x=(w-text_w)/2:y=0"); break;
    case 2: position = QStringLiteral(":x=(w-text_w)-0:y=0"); break;
    case 3: position = QStringLiteral(":x=0:y=h-text_h-0"); break;
    case 4: position = QStringLiteral(":x=(w-text_w)/2:y=h-text_h-0"); break;
    case 5: position = QStringLiteral(":x=(w-text_w)-0:y=h-text_h-0"); break;
    default: position = QStringLiteral(":x=(w-text_w)/2:y=(h-text_h)/2"); break;
    }
    // Each '0' in the position becomes "h/" followed by (12 - offset). For example, offset 3 turns
    // ":x=0:y=0" into ":x=h/9:y=h/9". The cap of 11 keeps the divisor at 1 or more.
    const int offset = std::min(tc.Offset, 11);
    if (offset > 0)
        position.replace(u'0', QStringLiteral("h/") + QString::number(12 - offset));

    const QString box = tc.TransParent == 1 ? QString() : QStringLiteral(":box=1");
    QString start = FramesToTimecode(videoFrameCount, frameRate);
    // Dots become colons, then every colon is escaped, because a bare colon would end the option's
    // value.
    start.replace(u'.', u':').replace(QStringLiteral(":"), QStringLiteral("\\:"));
    // The size is scaled from a 720-wide picture in integer arithmetic; e.g. 24 at width 1920
    // gives 64.
    const int fontSize = tc.FontSize * videoWidth / 720;
    QString font = TimecodeFontFile(tc.FontName);
    font.replace(QStringLiteral(":"), QStringLiteral("\\:"));
    return QStringLiteral("drawtext=text_shaping=1:fontfile='%1':fontsize=%2:fontcolor=%3:timecode='%4':r=%5")
               .arg(font)
               .arg(fontSize)
               .arg(tc.FontColor, start, FrameRateText(frameRate)) +
           position + box + QStringLiteral(":borderw=1:bordercolor=") + border;
}

QString ActiveFilters(const TFilter& f, const TFilterContext& c, bool withFreeze, int scale, bool overlayTC)
{
    QString v;
    // freezedetect comes first in the video chain, so it sees the frames before the overlay and
    // the scaling. The overlay and the scaling do not depend on FiltersEnable.
    if (c.FiltersEnable && withFreeze)
        Join(v, FreezeFilter(c.FreezeThreshold, c.FreezeDuration));
    if (overlayTC)
        Join(v, OverlayTCFilter(c.OverlayTC, c.VideoFrameCount, c.FrameRate, c.VideoWidth));
    if (scale > 1)
        Join(v, ScaleFilter(scale));
    if (c.FiltersEnable) {
        Join(v, HueFilter(f));
        Join(v, DeInterlaceFilter(f));
    }
    if (!v.isEmpty())
        v = QStringLiteral(" -vf ") + v;
    QString u;
    if (c.FiltersEnable)
        Join(u, NoiseReductionFilter(f));
    if (!u.isEmpty())
        u = QStringLiteral(" -af ") + u;
    // The volume option always follows one space, even when both chains are empty and the volume
    // filter is off.
    return v + u + u' ' + AudioFilter(f);
}
