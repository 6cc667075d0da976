#pragma once
// TConfig.ini, the station's console configuration, read and written in one place for both
// programs. The console holds one TConsoleConfig for its whole run (the open file plus its
// values); the engine reads the values once at start with ReadConsoleConfig().
//
// Every value has the default the station expects when its key is absent. Integers are decimal
// or hexadecimal ("0x"); a value that is not a number reads as the default; Booleans are
// integers, true when not zero, written "1"/"0". Keys and sections match without regard to case.
// Sections the schema does not describe (Drives, VirtualCards, MailSlot, Formats ...) are kept
// untouched by Write()/Save(); section "Formats" is read by LoadExtraFormats (common/formats).
//
// Not thread-safe: one owner thread per object.

#include "inifile.h"

#include <QString>
#include <map>
#include <vector>

// Section "Settings".
struct TConfigSettings {
    QString Title;         // programme title of the clock panel
    int Rows = 1;          // grid rows (dialog: 1..10)
    int Columns = 1;       // grid columns (dialog: 1..10)
    int Channels = 0;      // channel panels wanted
    int ClientServer = 0;  // 1 = client-server; any other value is standalone
    bool PersianCalander = false;
    bool ShowLogs = true;
    int LogSize = 10000;  // lines kept in the log list (dialog proposes 100, edits 10..1000)
    bool PlayOut = false;
    int DiskSpace_Alarm = 20;  // GB: at or below shows yellow
    int DiskSpace_Error = 10;  // GB: at or below shows red
    bool MotionDetect = true;
    bool Filters = true;
    bool TimeShift = true;
    bool Pausable = true;
    int ConfirmStop = 1;  // ask before stopping only when exactly 1
    bool OverlayTimecode = false;
    int PVWScale = 1;       // 1 full, 2 half, 3 quarter, 4 eighth
    int BufferSize = 250;   // frames of the engine's ring (dialog proposes 100, edits 0..1000)
    QString UDPMonitoring;  // "group:port", empty = off
    int AnalyzeDuration = 0;
    int Debug = 0;
    int RemotePort = 10000;  // base TCP port of remote previews

    bool IsClientServer() const { return ClientServer == 1; }
    bool AskBeforeStop() const { return ConfirmStop == 1; }
};

// Section "Channels" (client-server): key "Ch" + grid position -> "COMPUTER/number".
struct TConfigChannels {
    std::map<int, QString> Entries;  // grid position -> raw value
    // The raw value of grid position i, "Ingest01" when absent (it then does not parse).
    QString Entry(int i) const;
};

// Splits a "Channels" value "COMPUTER/number" into its computer and recorder number. False (and
// nothing set) when there is no "/", the computer is empty or the number is not a number >= 0.
bool ParseChannelEntry(const QString& value, QString& computer, int& number);

// Section "Login": one key per network path, value user + ";" + encrypted password.
struct TConfigLogin {
    struct TEntry {
        QString Path;
        QString User;
        QString Password;  // as stored (encrypted text)
    };
    std::vector<TEntry> Entries;  // file order
};

// Section "PVW".
struct TConfigPvw {
    QString udp = QStringLiteral("235.0.0.1:5000");
};

// Section "OverlayTimecode" (burnt-in timecode of the engines).
struct TConfigOverlayTimecode {
    int Mode = 0, Pos = 0, Offset = 0, TransParent = 0, Alpha = 0, FontSize = 0;
    QString FontName = QStringLiteral("tahoma");
    QString FontColor = QStringLiteral("red");
    QString Bkcolor = QStringLiteral("black");
};

// Section "Player" (playout output).
struct TConfigPlayer {
    int DeviceID = -1;
    int VideoFormatID = -1;
    int AudioFormatID = -1;
};

// Every value of the schema.
struct TConsoleValues {
    TConfigSettings Settings;
    TConfigChannels Channels;
    TConfigLogin Login;
    TConfigPvw PVW;
    TConfigOverlayTimecode OverlayTimecode;
    TConfigPlayer Player;
};

// The values of an open file (absent keys give the defaults).
TConsoleValues ReadConsoleConfig(const IniFile& ini);
// Writes into the file in memory the values of the schema that differ from what the file gives
// now (keys of other sections, unknown keys and unchanged keys stay as they are, absent ones
// absent); sections "Channels" and "Login" are replaced whole when their entries changed. Every
// writer of TConfig.ini (the settings dialog, the player's output setup) follows this one rule.
void WriteConsoleConfig(IniFile& ini, const TConsoleValues& values);

enum class TConfigOpen {
    Ok,
    Missing,    // "TConfig.ini not found!"
    NotUtf8,    // "Please change codepage of TCinfig.ini to utf8 and run again"
    Unreadable  // exists but cannot be read (permissions, a folder ...)
};

// The console's configuration: the open file and its values.
class TConsoleConfig : public TConsoleValues {
public:
    TConsoleConfig() = default;  // no file: every value its default

    // Opens the file at a native path (ConfigFileName() in the programs) and reads the values.
    // A file that is not valid UTF-8 (a byte-order mark is allowed) is refused: the values stay
    // the defaults and the file is never written.
    TConfigOpen Open(const QString& fileName);
    bool IsOpen() const { return FOpen; }
    const QString& FileName() const { return FIni.FileName(); }

    // The file in memory, for sections outside the schema (Formats, Drives ...).
    IniFile& Ini() { return FIni; }
    const IniFile& Ini() const { return FIni; }

    // Reads the file again and all values from it (unsaved changes are dropped).
    void Reload();
    // Writes the values into the file in memory and saves it atomically (UTF-8 with a
    // byte-order mark). False with LastError() when the file could not be written.
    bool Save();
    const QString& LastError() const { return FLastError; }

private:
    IniFile FIni;
    bool FOpen = false;
    QString FLastError;
};

// The operator's texts for the failed openings.
QString ConfigOpenMessage(TConfigOpen result);
