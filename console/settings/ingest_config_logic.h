#pragma once
// The console settings dialog's decisions without widgets: what its controls show for a
// TConfig.ini and the per-user store, which changes need a console restart, and what OK writes.
//
// OK writes only what the operator changed: a key whose control kept its value stays in the
// file exactly as it was (the dialog's proposals such as BufferSize 100 never replace the
// engines' own defaults behind the operator's back), and sections "Channels" and "Login" are
// rewritten only when their grids were edited.

#include <QList>
#include <QString>
#include <QStringList>

class IniFile;
class TRegistryStore;

// A row of the client-server grid: the grid position's channel cell, computer and recorder.
struct TChannelRow {
    QString Channel, PC, Rec;
    friend bool operator==(const TChannelRow&, const TChannelRow&) = default;
};

// A row of the login grid; PassWord is the encrypted text.
struct TLoginRow {
    QString Path, UserName, PassWord;
    friend bool operator==(const TLoginRow&, const TLoginRow&) = default;
};

// What the dialog's controls hold.
struct TIngestConfigForm {
    // Page General.
    QString Title;
    int Rows = 1;
    int Columns = 1;
    int Channels = 1;
    int PVWScale = 1;      // 1 full .. 4 eighth (the combo's item + 1)
    int BufferSize = 250;  // frames
    int LogSize = 10000;
    bool Pausable = true, ConfirmStop = true, TimeShift = true, Filters = true, MotionDetect = true;
    bool PersianCalander = false, OverlayTimecode = false, PlayOut = false;
    QString DiskSpace_Alarm = QStringLiteral("20");
    QString DiskSpace_Error = QStringLiteral("10");
    QString UDPAddress, UDPPort;
    // Page Channels.
    bool ClientServer = false;
    QList<TChannelRow> ChannelRows;  // grid rows 1 ... count
    // Page PassWord.
    QString AdminPassWord, AdminConfirm;
    QStringList UserPassWords;  // index = channel number
    QList<TLoginRow> LoginRows;

    friend bool operator==(const TIngestConfigForm&, const TIngestConfigForm&) = default;
};

// Control ranges of the page General.
inline constexpr int kMaxGrid = 10;
inline constexpr int kMaxBufferSize = 1000;
inline constexpr int kMinLogSize = 10;
inline constexpr int kMaxLogSize = 10000;  // the log's own default fits

// The controls for a file and store. Values absent from the file show what the console and the
// engines use for them (BufferSize 250, LogSize 10000, Channels concurrentEncoder ...), clamped
// to the control ranges. The channel count is at most concurrentEncoder; the user page lists
// channels 0 ... concurrentEncoder - 1.
TIngestConfigForm LoadConfigForm(const IniFile& ini, const TRegistryStore& store, int concurrentEncoder);

// The client-server grid for a channel count: row r is grid position r - 1, with computer and
// recorder from key "Ch" + (r - 1) of the file ("PC/n"; a value without "/" is a computer). The
// rows run to the channel count and on to the last position key of the file and the last row
// of current that names a computer or recorder, so no entry is hidden. Rows already in current
// are kept as edited (their channel cell renumbered).
QList<TChannelRow> ChannelRowsFor(const IniFile& ini, int count, const QList<TChannelRow>& current = {});

// The grid position n of a key "Ch" + n of section Channels (as the main window looks it up,
// without regard to case; n below the largest grid), else -1.
int GridKeyNumber(const QString& key);

// Whether going from before to after needs a console restart: the time shift, pausable, filters,
// overlay timecode, motion, Persian calendar, confirm stop and playout boxes, the preview scale,
// the buffer, the channel count, rows and columns; and the client-server grid of a console that
// runs client-server. The client-server box asks for none: it is taken at the next start.
bool NeedRestart(const TIngestConfigForm& before, const TIngestConfigForm& after);

struct TConfigSaveResult {
    bool AdminMismatch = false;  // "Admin password is not match!": the old admin password stays
    bool Saved = false;
    QString Error;  // why the file or the store could not be written
};

// Writes what changed from before to after into the file in memory (section Settings key by
// key; when its grid changed, the position keys of Channels from the rows, row r as key
// "Ch" + (r - 1), leaving out rows with an empty first cell or with neither computer nor
// recorder, other keys of the section kept; Login whole when its grid changed, logins without a
// path left out) and the passwords into
// the store, then saves the file (UTF-8 with a byte-order mark).
TConfigSaveResult SaveConfigForm(IniFile& ini, TRegistryStore& store, const TIngestConfigForm& before, const TIngestConfigForm& after);
