/*
 * Reads and writes profile records in an IniFile by section names built from the profile section,
 * its encoder index and its destination index. Loading runs LoadAllProfiles, then ReadProfileList,
 * then LoadProfile, then LoadEncoder, then LoadDestination. Writing goes through WriteProfile in
 * memory, and only SaveProfile, SaveAllProfiles and EnsureActiveProfile call UpdateFile to store
 * the result. The "Settings" section is shared: it holds the channel values and supplies fallbacks
 * for InputType and OnTime. FiltersToText and TextToFilters, and JoinLines and SplitJoinedLines,
 * are inverse pairs for passing filters and line lists as single texts.
 */
#include "profiles.h"

#include <algorithm>
#include <climits>
#include <optional>
#include <utility>

namespace {

const QString SettingsSection = QStringLiteral("Settings");

// EncoderSection("Profile0", 2) gives "Profile0Encoder2", and PathSection of that with 1 gives
// "Profile0Encoder2Path1".
QString EncoderSection(const QString& profile, int i) { return profile + QStringLiteral("Encoder") + QString::number(i); }

QString PathSection(const QString& encoder, int j) { return encoder + QStringLiteral("Path") + QString::number(j); }

QString FormatParamKey(int k) { return QStringLiteral("FormatParams") + QString::number(k); }

// A stored count: negative reads as 0, a damaged huge one as MaxProfileItems.
int ReadCount(const IniFile& file, const QString& section, const QString& key)
{
    // Clamped after reading: -4 gives 0, 5000 gives 100, a missing key gives 0.
    return std::clamp(file.ReadInteger(section, key, 0), 0, MaxProfileItems);
}

void LoadDestination(const IniFile& file, const QString& s, int i, int j, TDestination& d)
{
    // The default title joins the two indices with no separator: encoder 1, path 0 gives "10";
    // encoder 12, path 3 gives "123".
    d.Title = file.ReadString(s, QStringLiteral("Title"), QString::number(i) + QString::number(j));
    d.Root = file.ReadString(s, QStringLiteral("Root"), QStringLiteral("c:\\"));
    d.LogRoot = file.ReadString(s, QStringLiteral("LogRoot"), QString());
    d.URLOut = file.ReadString(s, QStringLiteral("URL"), QStringLiteral("udp://127.0.0.1:12345"));
    d.DTFMT = file.ReadString(s, QStringLiteral("DTFMT"), QStringLiteral("yyyymmdd"));
    // The stored key "Hijri" fills PersianCalander; WriteProfile writes it back under the same
    // key.
    d.PersianCalander = file.ReadBool(s, QStringLiteral("Hijri"), false);
    d.PreFix = file.ReadString(s, QStringLiteral("PreFix"), QString());
    d.FileName = file.ReadString(s, QStringLiteral("FileName"), QStringLiteral("HH-NN-SS"));
    d.StorageCapacity = file.ReadInt64(s, QStringLiteral("StorageCapacity"), 0);
}

void LoadEncoder(const IniFile& file, const QString& profileSection, int i, TEncoder& e, TProfile& p)
{
    const QString s = EncoderSection(profileSection, i);
    e.Title = file.ReadString(s, QStringLiteral("Title"), QString::number(i));
    e.FormatIdx = file.ReadInteger(s, QStringLiteral("Format"), 0);
    for (int k = 0; k < FormatParamCount; ++k)
        e.FormatParams[std::size_t(k)] = file.ReadString(s, FormatParamKey(k), QString());
    e.Ext = file.ReadString(s, QStringLiteral("Ext"), QString());
    // The profile's OnTime is read here, once per encoder: stored files and the editor rely on a
    // profile without encoders keeping the value it had.
    p.OnTime = file.ReadBool(profileSection, QStringLiteral("OnTime"), file.ReadBool(SettingsSection, QStringLiteral("OnTime"), true));
    e.OutPutType = file.ReadInteger(s, QStringLiteral("OutPutType"), 0);
    // Every destination element is fully reloaded, so resizing an existing vector leaves no old
    // values behind.
    e.Destinations.resize(std::size_t(ReadCount(file, s, QStringLiteral("Destinations"))));
    for (std::size_t j = 0; j < e.Destinations.size(); ++j)
        LoadDestination(file, PathSection(s, int(j)), i, int(j), e.Destinations[j]);
}

}  // namespace

// Writes each key the loaders read, under the same names; Name, Recorder and CapturingFileTitle
// are not written. Nothing is saved to disk here.
void WriteProfile(const TProfile& p, IniFile& file, const QString& s)
{
    file.WriteInteger(s, QStringLiteral("InputType"), p.InputType);
    file.WriteInteger(s, QStringLiteral("DeckCard"), p.DeckCard);
    file.WriteInteger(s, QStringLiteral("DeckFormat"), p.DeckFormat);
    file.WriteInteger(s, QStringLiteral("DeckPixelFormat"), p.DeckPixelFormat);
    file.WriteInteger(s, QStringLiteral("DeckAudio"), p.DeckAudio);
    file.WriteString(s, QStringLiteral("URL"), p.URL);
    file.WriteString(s, QStringLiteral("FileName"), p.FileName);
    file.WriteString(s, QStringLiteral("Title"), p.Title);
    file.WriteInteger(s, QStringLiteral("Duration"), p.Duration);
    file.WriteBool(s, QStringLiteral("OnTime"), p.OnTime);
    const TFilter& f = p.Filters;
    file.WriteBool(s, QStringLiteral("Filter.HueEnable"), f.HueEnable);
    file.WriteFloat(s, QStringLiteral("Filter.H"), f.H);
    file.WriteFloat(s, QStringLiteral("Filter.S"), f.S);
    file.WriteFloat(s, QStringLiteral("Filter.B"), f.B);
    file.WriteBool(s, QStringLiteral("Filter.AudioFilterEnable"), f.AudioFilterEnable);
    file.WriteInteger(s, QStringLiteral("Filter.A"), f.A);
    file.WriteInteger(s, QStringLiteral("Filter.D"), f.D);
    file.WriteBool(s, QStringLiteral("Filter.DeInterlace"), f.DeInterlace);
    file.WriteBool(s, QStringLiteral("Filter.NREnable"), f.NREnable);
    file.WriteFloat(s, QStringLiteral("Filter.NR"), f.NR);
    file.WriteInteger(s, QStringLiteral("Filter.NF"), f.NF);
    file.WriteString(s, QStringLiteral("Filter.NT"), f.NT);
    // The count is written before the sections so the loader resizes the vector before reading
    // them.
    file.WriteInteger(s, QStringLiteral("Encoders"), qint64(p.Encoder.size()));
    for (std::size_t i = 0; i < p.Encoder.size(); ++i) {
        const TEncoder& e = p.Encoder[i];
        const QString es = EncoderSection(s, int(i));
        file.WriteString(es, QStringLiteral("Title"), e.Title);
        file.WriteInteger(es, QStringLiteral("Format"), e.FormatIdx);
        file.WriteString(es, QStringLiteral("Ext"), e.Ext);
        file.WriteInteger(es, QStringLiteral("OutPutType"), e.OutPutType);
        for (int k = 0; k < FormatParamCount; ++k) {
            const QString& param = e.FormatParams[std::size_t(k)];
            // An empty parameter deletes its key, so a value from an earlier save does not
            // survive; the loader reads the missing key back as empty.
            if (param.isEmpty())
                file.DeleteKey(es, FormatParamKey(k));
            else
                file.WriteString(es, FormatParamKey(k), param);
        }
        file.WriteInteger(es, QStringLiteral("Destinations"), qint64(e.Destinations.size()));
        for (std::size_t j = 0; j < e.Destinations.size(); ++j) {
            const TDestination& d = e.Destinations[j];
            const QString ds = PathSection(es, int(j));
            file.WriteString(ds, QStringLiteral("URL"), d.URLOut);
            file.WriteString(ds, QStringLiteral("Title"), d.Title);
            file.WriteString(ds, QStringLiteral("Root"), d.Root);
            file.WriteString(ds, QStringLiteral("LogRoot"), d.LogRoot);
            file.WriteString(ds, QStringLiteral("DTFMT"), d.DTFMT);
            file.WriteBool(ds, QStringLiteral("Hijri"), d.PersianCalander);
            file.WriteString(ds, QStringLiteral("PreFix"), d.PreFix);
            file.WriteString(ds, QStringLiteral("FileName"), d.FileName);
            file.WriteInteger(ds, QStringLiteral("StorageCapacity"), d.StorageCapacity);
        }
    }
}

namespace {

// Boolean of the filter text: an integer (true when not zero) or true/false in any case.
std::optional<bool> TextToBool(const QString& text)
{
    // Integers are tried first: "5" and "-1" give true, "0" false; "TRUE" gives true; "yes" gives
    // no value.
    if (const auto v = TextToInt64(text))
        return *v != 0;
    if (text.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0)
        return true;
    if (text.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0)
        return false;
    return std::nullopt;
}

std::optional<int> TextToInt(const QString& text)
{
    const auto v = TextToInt64(text);
    // Values outside int give no value rather than wrapping: "3000000000" is refused.
    if (!v || *v < INT_MIN || *v > INT_MAX)
        return std::nullopt;
    return int(*v);
}

// True is written as "-1"; TextToBool reads any non-zero integer as true, so the text reads back
// unchanged.
QString BoolText(bool value) { return value ? QStringLiteral("-1") : QStringLiteral("0"); }

}  // namespace

// Integer fields fall back to TChannelSettings' own member defaults. The timecode word is trimmed
// and compared without case: " Source " sets SourceTimecode; empty or "clock" sets neither flag;
// "frames" sets TimecodeUnknown.
TChannelSettings ReadChannelSettings(const IniFile& file)
{
    const QString s = QStringLiteral("Settings");
    TChannelSettings c;
    c.ActiveProfile = file.ReadString(s, QStringLiteral("ActiveProfile"), QString());
    c.Scheduler = file.ReadString(s, QStringLiteral("Scheduler"), QString());
    c.RecordMode = file.ReadInteger(s, QStringLiteral("RecordMode"), c.RecordMode);
    c.FreezeDuration = file.ReadInteger(s, QStringLiteral("FreezeDuration"), c.FreezeDuration);
    c.FreezeThreshold = file.ReadInteger(s, QStringLiteral("FreezeThreshold"), c.FreezeThreshold);
    c.TimecodeText = file.ReadString(s, QStringLiteral("Timecode"), QString()).trimmed();
    c.SourceTimecode = c.TimecodeText.compare(QLatin1String("source"), Qt::CaseInsensitive) == 0;
    c.TimecodeUnknown = !c.TimecodeText.isEmpty() && !c.SourceTimecode && c.TimecodeText.compare(QLatin1String("clock"), Qt::CaseInsensitive) != 0;
    return c;
}

// Writes and saves only when no active profile is stored. The Title key also creates section name,
// so ReadProfileList lists it.
bool EnsureActiveProfile(IniFile& file, const QString& name)
{
    if (!ReadChannelSettings(file).ActiveProfile.isEmpty())
        return true;
    file.WriteString(QStringLiteral("Settings"), QStringLiteral("ActiveProfile"), name);
    file.WriteString(name, QStringLiteral("Title"), name);
    return file.UpdateFile();
}

QStringList ReadProfileList(const IniFile& file)
{
    QStringList names = file.ReadSections();
    // Settings is never a profile, in any letter case.
    names.removeIf([](const QString& n) { return n.compare(SettingsSection, Qt::CaseInsensitive) == 0; });
    std::vector<std::pair<QString, QString>> pairs;  // (title, section)
    // Each taken section removes the later names that start with its name plus "Encoder": from
    // Settings, A, AEncoder0, AEncoder0Path0, B only A and B remain. Only names after it in
    // ReadSections order are removed.
    while (!names.isEmpty()) {
        const QString s = names.takeFirst();
        pairs.emplace_back(file.ReadString(s, QStringLiteral("Title"), s), s);
        const QString own = s + QStringLiteral("Encoder");
        names.removeIf([&](const QString& n) { return n.startsWith(own, Qt::CaseInsensitive); });
    }
    // Keys are "title=section" compared without case, and the stable sort keeps file order for
    // keys that differ only in case. Titles "news" in P1 and "Music" in P0 give "P0=Music" before
    // "P1=news".
    std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) {
        return QString(a.first + u'=' + a.second).compare(b.first + u'=' + b.second, Qt::CaseInsensitive) < 0;
    });
    QStringList list;
    for (const auto& [title, section] : pairs)
        list.append(section + u'=' + title);
    return list;
}

void LoadProfile(const IniFile& file, const QString& s, TProfile& p)
{
    p.Name = s;
    p.Title = file.ReadString(s, QStringLiteral("Title"), s);
    p.InputType = file.ReadInteger(s, QStringLiteral("InputType"), file.ReadInteger(SettingsSection, QStringLiteral("InputType"), 0));
    p.DeckCard = file.ReadInteger(s, QStringLiteral("DeckCard"), 0);
    p.DeckFormat = file.ReadInteger(s, QStringLiteral("DeckFormat"), 0);
    p.DeckPixelFormat = file.ReadInteger(s, QStringLiteral("DeckPixelFormat"), 0);
    p.DeckAudio = file.ReadInteger(s, QStringLiteral("DeckAudio"), 0);
    p.FileName = file.ReadString(s, QStringLiteral("FileName"), QString());
    p.URL = file.ReadString(s, QStringLiteral("URL"), QString());
    // A missing Duration gives 60; a stored 5 loads as 10.
    p.Duration = std::max(file.ReadInteger(s, QStringLiteral("Duration"), 60), 10);
    TFilter& f = p.Filters;
    f.HueEnable = file.ReadBool(s, QStringLiteral("Filter.HueEnable"), false);
    f.H = file.ReadFloat(s, QStringLiteral("Filter.H"), 0);
    // Saturation defaults to 1 when loaded, though a fresh TFilter holds 0.
    f.S = file.ReadFloat(s, QStringLiteral("Filter.S"), 1);
    f.B = file.ReadFloat(s, QStringLiteral("Filter.B"), 0);
    f.AudioFilterEnable = file.ReadBool(s, QStringLiteral("Filter.AudioFilterEnable"), false);
    f.A = file.ReadInteger(s, QStringLiteral("Filter.A"), 100);
    f.D = file.ReadInteger(s, QStringLiteral("Filter.D"), 0);
    f.DeInterlace = file.ReadBool(s, QStringLiteral("Filter.DeInterlace"), false);
    f.NREnable = file.ReadBool(s, QStringLiteral("Filter.NREnable"), false);
    f.NR = file.ReadFloat(s, QStringLiteral("Filter.NR"), 12);
    f.NF = file.ReadInteger(s, QStringLiteral("Filter.NF"), -50);
    f.NT = file.ReadString(s, QStringLiteral("Filter.NT"), QStringLiteral("w"));
    // Each encoder element is fully overwritten by LoadEncoder, and that call may also reset
    // p.OnTime.
    p.Encoder.resize(std::size_t(ReadCount(file, s, QStringLiteral("Encoders"))));
    for (std::size_t i = 0; i < p.Encoder.size(); ++i)
        LoadEncoder(file, s, int(i), p.Encoder[i], p);
}

bool SaveProfile(const TProfile& profile, IniFile& file, const QString& section)
{
    WriteProfile(profile, file, section);
    return file.UpdateFile();
}

void LoadAllProfiles(const IniFile& file, std::vector<TProfile>& profiles)
{
    const QStringList list = ReadProfileList(file);
    profiles.resize(std::size_t(list.size()));
    for (qsizetype k = 0; k < list.size(); ++k)
        LoadProfile(file, list[k].section(u'=', 0, 0), profiles[std::size_t(k)]);
}

bool SaveAllProfiles(const std::vector<TProfile>& profiles, IniFile& file)
{
    // Every non-Settings section is erased, encoder and destination sections included, so nothing
    // stale remains. Profiles are then renumbered by position: three profiles become Profile0,
    // Profile1 and Profile2, whatever their Name.
    for (const QString& s : file.ReadSections())
        if (s.compare(SettingsSection, Qt::CaseInsensitive) != 0)
            file.EraseSection(s);
    for (std::size_t k = 0; k < profiles.size(); ++k)
        WriteProfile(profiles[k], file, QStringLiteral("Profile") + QString::number(k));
    return file.UpdateFile();
}

bool ProfilesEqual(const TProfile& a, const TProfile& b)
{
    const TFilter& fa = a.Filters;
    const TFilter& fb = b.Filters;
    // Reals are compared exactly, so 0.1 and 0.10000001 count as different.
    if (a.InputType != b.InputType || a.DeckCard != b.DeckCard || a.DeckFormat != b.DeckFormat || a.DeckPixelFormat != b.DeckPixelFormat ||
        a.DeckAudio != b.DeckAudio || a.FileName != b.FileName || a.URL != b.URL || fa.H != fb.H || fa.S != fb.S || fa.B != fb.B || fa.A != fb.A ||
        fa.D != fb.D || fa.DeInterlace != fb.DeInterlace || fa.NR != fb.NR || fa.NF != fb.NF || fa.NT != fb.NT ||
        a.Encoder.size() != b.Encoder.size())
        return false;
    // The encoder sizes are already equal here, so b.Encoder[0] exists whenever a.Encoder[0] does.
    return a.Encoder.empty() || a.Encoder[0].Destinations.size() == b.Encoder[0].Destinations.size();
}

bool ProfileListsEqual(const std::vector<TProfile>& a, const std::vector<TProfile>& b)
{
    // The four-iterator form returns false when the lists differ in length.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), ProfilesEqual);
}

void CopyProfile(const TProfile& source, TProfile& dest)
{
    dest = source;  // Qt texts and std containers copy deeply
}

void CopyProfiles(const std::vector<TProfile>& source, std::vector<TProfile>& dest) { dest = source; }

QString FiltersToText(const TFilter& f)
{
    // This order must match the indices v[0] to v[10] in TextToFilters, with NT last.
    return QStringList{BoolText(f.HueEnable),         FloatToText(f.H),     FloatToText(f.S),      FloatToText(f.B),
                       BoolText(f.AudioFilterEnable), QString::number(f.A), QString::number(f.D),  BoolText(f.DeInterlace),
                       BoolText(f.NREnable),          FloatToText(f.NR),    QString::number(f.NF), f.NT}
        .join(u',');
}

bool TextToFilters(const QString& text, TFilter& filters)
{
    // Eleven comma-terminated values, then NT: the rest of the text as it stands.
    QStringList v;
    qsizetype from = 0;
    // Needs eleven commas. For "0,0,1,0,0,100,0,0,0,12,-50,w", from ends at "w". A trailing
    // "…,-50," gives an empty NT, and with only ten commas the text is refused.
    for (int k = 0; k < 11; ++k) {
        const qsizetype comma = text.indexOf(u',', from);
        if (comma < 0)
            return false;
        v.append(text.mid(from, comma - from).trimmed());
        from = comma + 1;
    }
    const auto hue = TextToBool(v[0]);
    const auto h = TextToFloat(v[1]);
    const auto s = TextToFloat(v[2]);
    const auto b = TextToFloat(v[3]);
    const auto audio = TextToBool(v[4]);
    const auto a = TextToInt(v[5]);
    const auto d = TextToInt(v[6]);
    const auto deinterlace = TextToBool(v[7]);
    const auto nrEnable = TextToBool(v[8]);
    const auto nr = TextToFloat(v[9]);
    const auto nf = TextToInt(v[10]);
    // All values are checked before filters is touched, so a failure leaves it unchanged.
    if (!hue || !h || !s || !b || !audio || !a || !d || !deinterlace || !nrEnable || !nr || !nf)
        return false;
    // The aggregate order follows TFilter's declaration order. NT is not trimmed and may contain
    // commas: "…,-50,w,x" gives "w,x".
    filters = TFilter{*hue, *h, *s, *b, *audio, *a, *d, *deinterlace, *nrEnable, *nr, *nf, text.mid(from)};
    return true;
}

QString JoinLines(const QStringList& list)
{
    QString text;
    for (const QString& line : list)
        text += line + JoinedLineSeparator;
    return text;
}

QStringList SplitJoinedLines(const QString& text)
{
    QStringList lines = text.split(JoinedLineSeparator);
    // Only the single empty piece after the final separator is dropped. Empty text gives no lines,
    // and {"a",""} round-trips as "a", separator, separator, which splits into "a", "", "" and
    // then back to {"a",""}.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}
