/*
 * Maps TConfig.ini to TConsoleValues and back. Small tables of member pointers drive the
 * "Settings" keys, so reading and writing go over the same names. TConsoleConfig::Open checks that
 * the file exists, can be read and is UTF-8 before it keeps an IniFile and loads the values. Save
 * writes back only what differs from the file's current contents, then writes the file with a BOM.
 * Reload and Save do nothing useful until an Open has succeeded.
 */
#include "config.h"

#include "protocol.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringDecoder>
#include <algorithm>

namespace {
const QString kSettings = QStringLiteral("Settings");
const QString kChannels = QStringLiteral("Channels");
const QString kLogin = QStringLiteral("Login");
const QString kPvw = QStringLiteral("PVW");  // not a link word: the section of TConfig.ini
const QString kOverlay = QStringLiteral("OverlayTimecode");
const QString kPlayer = QStringLiteral("Player");

// One table of the "Settings" keys, so reading and writing never drift apart.
struct TIntKey {
    const char* Name;
    int TConfigSettings::*Field;
};
struct TBoolKey {
    const char* Name;
    bool TConfigSettings::*Field;
};
struct TTextKey {
    const char* Name;
    QString TConfigSettings::*Field;
};
constexpr TIntKey kIntKeys[] = {
    {"Rows", &TConfigSettings::Rows},
    {"Columns", &TConfigSettings::Columns},
    {"Channels", &TConfigSettings::Channels},
    {"ClientServer", &TConfigSettings::ClientServer},
    {"LogSize", &TConfigSettings::LogSize},
    {"DiskSpace_Alarm", &TConfigSettings::DiskSpace_Alarm},
    {"DiskSpace_Error", &TConfigSettings::DiskSpace_Error},
    {"ConfirmStop", &TConfigSettings::ConfirmStop},
    {"PVWScale", &TConfigSettings::PVWScale},
    {"BufferSize", &TConfigSettings::BufferSize},
    {"AnalyzeDuration", &TConfigSettings::AnalyzeDuration},
    {"Debug", &TConfigSettings::Debug},
    {"RemotePort", &TConfigSettings::RemotePort},
};
constexpr TBoolKey kBoolKeys[] = {
    {"PersianCalander", &TConfigSettings::PersianCalander},
    {"ShowLogs", &TConfigSettings::ShowLogs},
    {"PlayOut", &TConfigSettings::PlayOut},
    {"MotionDetect", &TConfigSettings::MotionDetect},
    {"Filters", &TConfigSettings::Filters},
    {"TimeShift", &TConfigSettings::TimeShift},
    {"Pausable", &TConfigSettings::Pausable},
    {"OverlayTimecode", &TConfigSettings::OverlayTimecode},
};
constexpr TTextKey kTextKeys[] = {
    {"Title", &TConfigSettings::Title},
    {"UDPMonitoring", &TConfigSettings::UDPMonitoring},
};

// Booleans of TConfig.ini are integers: true when not zero; a value that is no number keeps
// the default.
bool ReadIntBool(const IniFile& ini, const QString& section, const QString& key, bool def) { return ini.ReadInteger(section, key, def ? 1 : 0) != 0; }

// Matches "Ch" plus one to four digits, ignoring case, so "ch7" and "CH0012" give indexes 7 and
// 12; any other key in section "Channels" is skipped.
const QRegularExpression& ChannelKey()
{
    static const QRegularExpression re(QStringLiteral("^ch(\\d{1,4})$"), QRegularExpression::CaseInsensitiveOption);
    return re;
}
}  // namespace

// A channel with no entry of its own reads as "Ingest01".
QString TConfigChannels::Entry(int i) const
{
    const auto it = Entries.find(i);
    return it == Entries.end() ? QStringLiteral("Ingest01") : it->second;
}

// "Ingest01 / 2" gives computer "Ingest01" and number 2. It returns false, leaving both outputs
// untouched, when there is no "/", the computer part is blank, or the rest is not a non-negative
// decimal number.
bool ParseChannelEntry(const QString& value, QString& computer, int& number)
{
    QString rest = value.trimmed();
    if (!rest.contains(u'/'))
        return false;
    const QString pc = Fetch(rest, QStringLiteral("/")).trimmed();
    bool ok = false;
    const int n = rest.trimmed().toInt(&ok, 10);
    if (pc.isEmpty() || !ok || n < 0)
        return false;
    computer = pc;
    number = n;
    return true;
}

// Every field starts at the default of a fresh TConsoleValues and keeps it when its key is
// missing.
TConsoleValues ReadConsoleConfig(const IniFile& ini)
{
    TConsoleValues v;
    TConfigSettings& s = v.Settings;
    for (const TIntKey& k : kIntKeys)
        s.*k.Field = ini.ReadInteger(kSettings, QLatin1String(k.Name), s.*k.Field);
    for (const TBoolKey& k : kBoolKeys)
        s.*k.Field = ReadIntBool(ini, kSettings, QLatin1String(k.Name), s.*k.Field);
    for (const TTextKey& k : kTextKeys)
        s.*k.Field = ini.ReadString(kSettings, QLatin1String(k.Name), s.*k.Field);

    // "Ch01" and "ch1" both map to index 1; whichever is read later wins.
    for (const QString& key : ini.ReadSection(kChannels)) {
        const auto m = ChannelKey().match(key);
        if (m.hasMatch())
            v.Channels.Entries[m.captured(1).toInt()] = ini.ReadString(kChannels, key, QString());
    }
    // Each key is a path whose value holds the user and password, split at ";".
    for (const QString& key : ini.ReadSection(kLogin)) {
        QString rest = ini.ReadString(kLogin, key, QString());
        TConfigLogin::TEntry e;
        e.Path = key;
        e.User = Fetch(rest, QStringLiteral(";"));
        e.Password = rest;
        v.Login.Entries.push_back(e);
    }
    v.PVW.udp = ini.ReadString(kPvw, QStringLiteral("udp"), v.PVW.udp);

    TConfigOverlayTimecode& o = v.OverlayTimecode;
    o.Mode = ini.ReadInteger(kOverlay, QStringLiteral("Mode"), o.Mode);
    o.Pos = ini.ReadInteger(kOverlay, QStringLiteral("Pos"), o.Pos);
    o.Offset = ini.ReadInteger(kOverlay, QStringLiteral("Offset"), o.Offset);
    o.TransParent = ini.ReadInteger(kOverlay, QStringLiteral("TransParent"), o.TransParent);
    o.Alpha = ini.ReadInteger(kOverlay, QStringLiteral("Alpha"), o.Alpha);
    o.FontSize = ini.ReadInteger(kOverlay, QStringLiteral("FontSize"), o.FontSize);
    o.FontName = ini.ReadString(kOverlay, QStringLiteral("FontName"), o.FontName);
    o.FontColor = ini.ReadString(kOverlay, QStringLiteral("FontColor"), o.FontColor);
    o.Bkcolor = ini.ReadString(kOverlay, QStringLiteral("Bkcolor"), o.Bkcolor);

    v.Player.DeviceID = ini.ReadInteger(kPlayer, QStringLiteral("DeviceID"), v.Player.DeviceID);
    v.Player.VideoFormatID = ini.ReadInteger(kPlayer, QStringLiteral("VideoFormatID"), v.Player.VideoFormatID);
    v.Player.AudioFormatID = ini.ReadInteger(kPlayer, QStringLiteral("AudioFormatID"), v.Player.AudioFormatID);
    return v;
}

void WriteConsoleConfig(IniFile& ini, const TConsoleValues& v)
{
    // Only what differs from what the file gives now is written: a key the operator never
    // changed stays absent (its default may change with a later version) or as written by hand.
    const TConsoleValues was = ReadConsoleConfig(ini);
    // Scalars are compared one by one, so an unchanged key is never written.
    const TConfigSettings& s = v.Settings;
    for (const TIntKey& k : kIntKeys)
        if (s.*k.Field != was.Settings.*k.Field)
            ini.WriteInteger(kSettings, QLatin1String(k.Name), s.*k.Field);
    for (const TBoolKey& k : kBoolKeys)
        if (s.*k.Field != was.Settings.*k.Field)
            ini.WriteBool(kSettings, QLatin1String(k.Name), s.*k.Field);
    for (const TTextKey& k : kTextKeys)
        if (s.*k.Field != was.Settings.*k.Field)
            ini.WriteString(kSettings, QLatin1String(k.Name), s.*k.Field);

    // Channels are compared as a whole. Any difference erases the section and rewrites every entry
    // as "Ch" plus the index, so removed entries vanish and "ch01" comes back as "Ch1".
    if (v.Channels.Entries != was.Channels.Entries) {
        ini.EraseSection(kChannels);
        for (const auto& [i, value] : v.Channels.Entries)
            ini.WriteString(kChannels, QStringLiteral("Ch") + QString::number(i), value);
    }
    const auto sameLogin = [](const TConfigLogin::TEntry& a, const TConfigLogin::TEntry& b) {
        return a.Path == b.Path && a.User == b.User && a.Password == b.Password;
    };
    // The four-iterator std::equal also compares lengths, so an added or removed login counts as a
    // change and rewrites the whole section in order.
    if (!std::equal(v.Login.Entries.begin(), v.Login.Entries.end(), was.Login.Entries.begin(), was.Login.Entries.end(), sameLogin)) {
        ini.EraseSection(kLogin);
        for (const TConfigLogin::TEntry& e : v.Login.Entries)
            ini.WriteString(kLogin, e.Path, e.User + u';' + e.Password);
    }
    const auto text = [&ini](const QString& section, const char* key, const QString& now, const QString& before) {
        if (now != before)
            ini.WriteString(section, QLatin1String(key), now);
    };
    const auto number = [&ini](const QString& section, const char* key, int now, int before) {
        if (now != before)
            ini.WriteInteger(section, QLatin1String(key), now);
    };
    text(kPvw, "udp", v.PVW.udp, was.PVW.udp);

    const TConfigOverlayTimecode &o = v.OverlayTimecode, &wo = was.OverlayTimecode;
    number(kOverlay, "Mode", o.Mode, wo.Mode);
    number(kOverlay, "Pos", o.Pos, wo.Pos);
    number(kOverlay, "Offset", o.Offset, wo.Offset);
    number(kOverlay, "TransParent", o.TransParent, wo.TransParent);
    number(kOverlay, "Alpha", o.Alpha, wo.Alpha);
    number(kOverlay, "FontSize", o.FontSize, wo.FontSize);
    text(kOverlay, "FontName", o.FontName, wo.FontName);
    text(kOverlay, "FontColor", o.FontColor, wo.FontColor);
    text(kOverlay, "Bkcolor", o.Bkcolor, wo.Bkcolor);

    number(kPlayer, "DeviceID", v.Player.DeviceID, was.Player.DeviceID);
    number(kPlayer, "VideoFormatID", v.Player.VideoFormatID, was.Player.VideoFormatID);
    number(kPlayer, "AudioFormatID", v.Player.AudioFormatID, was.Player.AudioFormatID);
}

// The state is cleared first, so a failed Open leaves defaults, an empty IniFile and FOpen false;
// Save then refuses. The checks run in this order: missing, not a regular file or not openable,
// read error, not UTF-8.
TConfigOpen TConsoleConfig::Open(const QString& fileName)
{
    FOpen = false;
    FIni = IniFile();
    static_cast<TConsoleValues&>(*this) = TConsoleValues();
    const QFileInfo info(fileName);
    if (!info.exists())
        return TConfigOpen::Missing;
    QFile f(fileName);
    if (!info.isFile() || !f.open(QIODevice::ReadOnly))
        return TConfigOpen::Unreadable;
    const QByteArray bytes = f.readAll();
    if (f.error() != QFileDevice::NoError)
        return TConfigOpen::Unreadable;
    // The whole file must decode as UTF-8; a single bad sequence gives NotUtf8, and the file is
    // not kept.
    QStringDecoder decode(QStringDecoder::Utf8);
    const QString text = decode(bytes);
    if (decode.hasError())
        return TConfigOpen::NotUtf8;
    FIni = IniFile(fileName);
    FOpen = true;
    // The cast assigns only the TConsoleValues part, so FIni, FOpen and FLastError are left as
    // they are.
    static_cast<TConsoleValues&>(*this) = ReadConsoleConfig(FIni);
    return TConfigOpen::Ok;
}

// Rereads the file and replaces every value, so edits not yet saved are lost.
void TConsoleConfig::Reload()
{
    if (!FOpen)
        return;
    FIni.Reload();
    static_cast<TConsoleValues&>(*this) = ReadConsoleConfig(FIni);
}

// FLastError is cleared first, so it is empty after success and holds the reason after failure.
bool TConsoleConfig::Save()
{
    FLastError.clear();
    if (!FOpen) {
        FLastError = QStringLiteral("TConfig.ini is not open");
        return false;
    }
    // The new values are compared against what FIni holds now, which may include changes made
    // outside since Open or Reload.
    WriteConsoleConfig(FIni, *this);
    FIni.SetWriteBom(true);
    if (!FIni.UpdateFile()) {
        FLastError = FIni.LastError();
        return false;
    }
    return true;
}

// Ok maps to an empty text, so callers can show the result only when it is non-empty.
QString ConfigOpenMessage(TConfigOpen result)
{
    switch (result) {
    case TConfigOpen::Ok: return QString();
    case TConfigOpen::Missing: return QStringLiteral("TConfig.ini not found!");
    case TConfigOpen::NotUtf8: return QStringLiteral("Please change codepage of TCinfig.ini to utf8 and run again");
    case TConfigOpen::Unreadable: return QStringLiteral("TConfig.ini can not be read!");
    }
    return QString();
}
