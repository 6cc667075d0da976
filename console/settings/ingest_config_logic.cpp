/*
 * Turns a TConfig.ini and the per-user password store into the dialog's form, decides from two
 * forms whether a restart is needed, and writes back only what differs. LoadConfigForm reads the
 * settings through ReadConsoleConfig and clamps each one to its control range. It builds the
 * client-server grid with ChannelRowsFor, which finds position keys with GridKeyNumber.
 * SaveConfigForm compares the loaded form (before) with the edited one (after), changes the file
 * in memory key by key, stores changed passwords, and then saves the file once.
 */
#include "ingest_config_logic.h"

#include "access.h"
#include "config.h"
#include "inifile.h"
#include "protocol.h"
#include "registry.h"

#include <algorithm>

namespace {
// Section names shared by loading and saving, so both touch the same sections.
const QString kSettings = QStringLiteral("Settings");
const QString kChannels = QStringLiteral("Channels");
const QString kLogin = QStringLiteral("Login");

int Clamp(int value, int low, int high) { return std::clamp(value, low, high); }
}  // namespace

// Accepts "Ch" in any case followed by one or two digits with no leading zero. For example, "ch7"
// gives 7 and "Ch42" gives 42, while "Ch07", "Ch" and "Ch1a" give -1.
int GridKeyNumber(const QString& key)
{
    // A length of 3 to 4 limits the digits to one or two, so "Ch100" is rejected before any
    // parsing.
    if (key.size() < 3 || key.size() > 4 || !key.startsWith(QLatin1String("Ch"), Qt::CaseInsensitive))
        return -1;
    const QStringView digits = QStringView(key).mid(2);
    for (const QChar c : digits)
        if (c < u'0' || c > u'9')
            return -1;
    if (digits.size() > 1 && digits[0] == u'0')
        return -1;  // "Ch01" is not the key "Ch1" of position 1
    const int n = digits.toInt();
    // With two digits at most, n is at most 99, which is below 10 × 10.
    return n < kMaxGrid * kMaxGrid ? n : -1;
}

// The row count is the largest of count, the highest file position plus one, and the last filled
// row of current. For example, count 4 with a key Ch6 in the file gives rows 1 to 7.
QList<TChannelRow> ChannelRowsFor(const IniFile& ini, int count, const QList<TChannelRow>& current)
{
    // Every position key of the file has its row, beyond the channel count too.
    int last = count;
    for (const QString& key : ini.ReadSection(kChannels))
        last = std::max(last, GridKeyNumber(key) + 1);
    // Rows the operator filled stay, whatever the count.
    for (qsizetype r = 0; r < current.size(); ++r)
        if (!current[r].PC.trimmed().isEmpty() || !current[r].Rec.trimmed().isEmpty())
            last = std::max(last, int(r) + 1);
    QList<TChannelRow> rows;
    for (int r = 1; r <= last; ++r) {
        TChannelRow row;
        // Rows from current win over the file, so edits survive a change of count; only rows
        // beyond current are read from the file.
        if (r <= current.size()) {
            row = current[r - 1];
        } else {
            QString value = ini.ReadString(kChannels, QStringLiteral("Ch") + QString::number(r - 1), QString());
            // A value "PC/n" is split into computer and recorder; a value without "/" is all
            // computer.
            if (value.contains(u'/')) {
                row.PC = Fetch(value, QStringLiteral("/"));
                row.Rec = value;
            } else {
                row.PC = value;
            }
        }
        // Every row, kept ones included, gets its 1-based position as its channel cell.
        row.Channel = QString::number(r);
        rows.append(row);
    }
    return rows;
}

TIngestConfigForm LoadConfigForm(const IniFile& ini, const TRegistryStore& store, int concurrentEncoder)
{
    const TConfigSettings s = ReadConsoleConfig(ini).Settings;
    TIngestConfigForm f;
    f.Title = s.Title;
    f.Rows = Clamp(s.Rows, 1, kMaxGrid);
    f.Columns = Clamp(s.Columns, 1, kMaxGrid);
    // With no Channels key, the encoder count is used; either way the result lies in 1 to max(1,
    // concurrentEncoder). For example, a file value of 8 with 4 encoders shows 4, and 0 encoders
    // allows only 1.
    const int maxChannels = std::max(1, concurrentEncoder);
    f.Channels = Clamp(ini.ValueExists(kSettings, QStringLiteral("Channels")) ? s.Channels : concurrentEncoder, 1, maxChannels);
    f.PVWScale = Clamp(s.PVWScale, 1, 4);
    f.BufferSize = Clamp(s.BufferSize, 0, kMaxBufferSize);
    f.LogSize = Clamp(s.LogSize, kMinLogSize, kMaxLogSize);
    f.Pausable = s.Pausable;
    f.ConfirmStop = ini.ReadBool(kSettings, QStringLiteral("ConfirmStop"), true);
    f.TimeShift = s.TimeShift;
    f.Filters = s.Filters;
    f.MotionDetect = s.MotionDetect;
    f.PersianCalander = s.PersianCalander;
    f.OverlayTimecode = s.OverlayTimecode;
    f.PlayOut = s.PlayOut;
    f.DiskSpace_Alarm = QString::number(s.DiskSpace_Alarm);
    f.DiskSpace_Error = QString::number(s.DiskSpace_Error);
    // Save writes address + ':' + port, so the value is split back here; without a colon the whole
    // value is the address and the port stays empty.
    QString udp = s.UDPMonitoring;
    if (udp.contains(u':')) {
        f.UDPAddress = Fetch(udp, QStringLiteral(":"));
        f.UDPPort = udp;
    } else {
        f.UDPAddress = udp;
    }
    // Any non-zero value ticks the box, although only 1 selects client-server at start.
    f.ClientServer = ini.ReadBool(kSettings, QStringLiteral("ClientServer"), false);
    f.ChannelRows = ChannelRowsFor(ini, f.Channels);
    // Both fields start equal, so an untouched form never trips the mismatch check in
    // SaveConfigForm.
    f.AdminPassWord = f.AdminConfirm = StoredPassWord(store, true, 0);
    // There is one password per encoder index, regardless of the channel count.
    for (int i = 0; i < concurrentEncoder; ++i)
        f.UserPassWords << StoredPassWord(store, false, i);
    // Each Login key is a path whose value is "user;password".
    for (const QString& path : ini.ReadSection(kLogin)) {
        QString value = ini.ReadString(kLogin, path, QString());
        TLoginRow row;
        row.Path = path;
        row.UserName = Fetch(value, QStringLiteral(";"));
        row.PassWord = value;
        f.LoginRows.append(row);
    }
    return f;
}

// Title, LogSize, disk space, UDP, passwords and logins are not compared, so changing only these
// gives false.
bool NeedRestart(const TIngestConfigForm& b, const TIngestConfigForm& a)
{
    return a.TimeShift != b.TimeShift || a.Pausable != b.Pausable || a.Filters != b.Filters || a.OverlayTimecode != b.OverlayTimecode ||
           a.MotionDetect != b.MotionDetect || a.PersianCalander != b.PersianCalander || a.ConfirmStop != b.ConfirmStop || a.PlayOut != b.PlayOut ||
           a.PVWScale != b.PVWScale || a.BufferSize != b.BufferSize || a.Channels != b.Channels || a.Rows != b.Rows || a.Columns != b.Columns ||
           // The client-server box takes effect at the next start without a question; the grid
           // matters only to a console that runs client-server (it never closes the recorders).
           (a.ClientServer && b.ClientServer && a.ChannelRows != b.ChannelRows);
}

TConfigSaveResult SaveConfigForm(IniFile& ini, TRegistryStore& store, const TIngestConfigForm& b, const TIngestConfigForm& a)
{
    TConfigSaveResult result;
    // Each helper writes only on a difference, so an unchanged key keeps its exact text, and a
    // proposed default is never written.
    const auto text = [&](const char* key, const QString& before, const QString& after) {
        if (after != before)
            ini.WriteString(kSettings, QLatin1String(key), after);
    };
    const auto number = [&](const char* key, int before, int after) {
        if (after != before)
            ini.WriteInteger(kSettings, QLatin1String(key), after);
    };
    const auto flag = [&](const char* key, bool before, bool after) {
        if (after != before)
            ini.WriteBool(kSettings, QLatin1String(key), after);
    };
    text("Title", b.Title, a.Title);
    number("Rows", b.Rows, a.Rows);
    number("Columns", b.Columns, a.Columns);
    flag("ClientServer", b.ClientServer, a.ClientServer);
    number("PVWScale", b.PVWScale, a.PVWScale);
    number("BufferSize", b.BufferSize, a.BufferSize);
    number("LogSize", b.LogSize, a.LogSize);
    number("Channels", b.Channels, a.Channels);
    flag("Pausable", b.Pausable, a.Pausable);
    flag("ConfirmStop", b.ConfirmStop, a.ConfirmStop);
    flag("TimeShift", b.TimeShift, a.TimeShift);
    flag("Filters", b.Filters, a.Filters);
    flag("PlayOut", b.PlayOut, a.PlayOut);
    flag("MotionDetect", b.MotionDetect, a.MotionDetect);
    flag("PersianCalander", b.PersianCalander, a.PersianCalander);
    flag("OverlayTimecode", b.OverlayTimecode, a.OverlayTimecode);
    text("DiskSpace_Alarm", b.DiskSpace_Alarm, a.DiskSpace_Alarm);
    text("DiskSpace_Error", b.DiskSpace_Error, a.DiskSpace_Error);
    // Address and port form one key; an empty address writes an empty value and drops the port.
    if (a.UDPAddress != b.UDPAddress || a.UDPPort != b.UDPPort)
        ini.WriteString(kSettings, QStringLiteral("UDPMonitoring"), a.UDPAddress.isEmpty() ? QString() : a.UDPAddress + u':' + a.UDPPort);

    if (a.ChannelRows != b.ChannelRows) {
        // The rows are the grid positions: row r is key "Ch" + (r - 1), so every key keeps its
        // number. Keys that name no position are nobody's business here and stay as written.
        for (const QString& key : ini.ReadSection(kChannels))
            if (GridKeyNumber(key) >= 0)
                ini.DeleteKey(kChannels, key);
        // The 0-based index r becomes key "Ch" + r, and skipped rows leave gaps without
        // renumbering. For example, if only rows 1 and 3 are filled, Ch0 and Ch2 are written.
        for (qsizetype r = 0; r < a.ChannelRows.size(); ++r) {
            const TChannelRow& row = a.ChannelRows[r];
            if (row.Channel.trimmed().isEmpty() || (row.PC.trimmed().isEmpty() && row.Rec.trimmed().isEmpty()))
                continue;
            ini.WriteString(kChannels, QStringLiteral("Ch") + QString::number(r), row.PC + u'/' + row.Rec);
        }
    }
    if (a.LoginRows != b.LoginRows) {
        // The section is erased first, so removed logins vanish from the file.
        ini.EraseSection(kLogin);
        for (const TLoginRow& row : a.LoginRows)
            if (!row.Path.trimmed().isEmpty())
                ini.WriteString(kLogin, row.Path, row.UserName + u';' + row.PassWord);
    }

    bool stored = true;
    // A mismatch leaves the admin password unstored, but the user passwords are still processed.
    if (a.AdminPassWord != a.AdminConfirm)
        result.AdminMismatch = true;
    else if (a.AdminPassWord != b.AdminPassWord)
        stored = StorePassWord(store, true, 0, a.AdminPassWord);
    for (qsizetype i = 0; i < a.UserPassWords.size(); ++i)
        if (a.UserPassWords[i] != b.UserPassWords.value(i))
            stored = StorePassWord(store, false, int(i), a.UserPassWords[i]) && stored;
    if (!stored)
        result.Error = QStringLiteral("The passwords could not be stored: ") + store.LastError();

    // The file is saved even when the passwords failed, so Saved reflects the file only.
    ini.SetWriteBom(true);
    result.Saved = ini.UpdateFile();
    if (!result.Saved)
        result.Error = QStringLiteral("TConfig.ini could not be saved: ") + ini.LastError();
    return result;
}
