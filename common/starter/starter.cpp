/*
 * Builds a starter station on disk. MakeStarterStation creates the folders and writes each missing
 * channel file through WriteChannel. It then writes TConfig.ini through WriteConsoleConfig, unless
 * one exists and Force is off. One Modes value, taken from the station folder's setgid bit, goes
 * to every folder and file step. The work stops at the first failure and leaves what was already
 * made.
 */
#include "starter.h"

#include "config.h"
#include "inifile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <sys/stat.h>

namespace {

// Modes of what is created: a station shared by a group lets the group write everything and
// nobody else in; a private one keeps the owner's usual modes.
struct Modes {
    // When false, nothing is changed, and new folders and files keep their usual modes.
    bool shared = false;
    void Folder(const QString& path) const
    {
        if (shared)
            ::chmod(QFile::encodeName(path).constData(), 02770);
    }
    void File(const QString& path) const
    {
        if (shared)
            ::chmod(QFile::encodeName(path).constData(), 0660);
    }
};

// It is meaningful only straight after the failing call, before anything else can change errno.
QString SystemError() { return QString::fromLocal8Bit(std::strerror(errno)); }

// The shared file mode is applied only after a successful write.
bool Save(IniFile& ini, const Modes& modes, QString& error)
{
    if (!ini.UpdateFile()) {
        error = QStringLiteral("cannot write %1: %2").arg(ini.FileName(), ini.LastError());
        return false;
    }
    modes.File(ini.FileName());
    return true;
}

bool MakeFolder(const QString& path, const Modes& modes, QString& error)
{
    // An existing folder is left as it is, mode included.
    if (QFileInfo(path).isDir())
        return true;
    if (!QDir().mkpath(path)) {
        error = QStringLiteral("cannot create the folder %1: %2").arg(path, SystemError());
        return false;
    }
    modes.Folder(path);
    return true;
}

// Channel numbers n with a Channels/RecN.ini in the station.
QList<int> ChannelFiles(const QString& dir)
{
    QList<int> numbers;
    for (const QString& name : QDir(dir + QStringLiteral("Channels")).entryList({QStringLiteral("Rec*.ini")}, QDir::Files)) {
        // This strips "Rec" and ".ini": "Rec12.ini" has 9 characters, so mid(3, 2) is "12".
        const QString digits = name.mid(3, name.size() - 7);
        bool ok = false;
        const int n = digits.toInt(&ok);
        // Requiring the digits to print back exactly rejects names such as "Rec012.ini" or
        // "Rec+1.ini".
        if (ok && n >= 0 && digits == QString::number(n))
            numbers << n;
    }
    std::sort(numbers.begin(), numbers.end());
    return numbers;
}

// The settings file of channel n: one profile that records h264/AAC in mp4 files of 10 minutes
// cut at clock marks (the demo: 10 seconds) into Recordings/Ch<n>/yyyy/mm/dd/ of the station.
// Its input: virtual card n (modulo their number) when the station has virtual cards, else
// capture card n; the demo's third channel reads its media file. The demo's first channel also
// records a quarter-size browse proxy beside its master, into Recordings/Ch0/proxy/.
bool WriteChannel(const QString& dir, int n, const TStarterOptions& o, const Modes& modes, QString& error)
{
    IniFile ini(dir + QStringLiteral("Channels/Rec%1.ini").arg(n));
    const QString profile = o.Demo ? QStringLiteral("Demo") : QStringLiteral("Main");
    const QString settings = QStringLiteral("Settings");
    ini.WriteString(settings, QStringLiteral("ActiveProfile"), profile);
    if (o.RemotePort)
        ini.WriteInteger(settings, QStringLiteral("RemotePort"), *o.RemotePort);
    // In the demo, channel 2 reads Media/demo-input.mp4 with InputType 0. Every other channel uses
    // InputType 2 with a card number.
    const bool mediaFile = o.Demo && n == 2;
    QString title = QStringLiteral("Channel %1").arg(n);
    if (o.Demo)
        title = mediaFile ? QStringLiteral("Media file") : QStringLiteral("Card %1").arg(n + 1);
    ini.WriteString(profile, QStringLiteral("Title"), title);
    if (mediaFile) {
        ini.WriteInteger(profile, QStringLiteral("InputType"), 0);
        ini.WriteString(profile, QStringLiteral("FileName"), dir + QStringLiteral("Media/demo-input.mp4"));
    } else {
        ini.WriteInteger(profile, QStringLiteral("InputType"), 2);
        // Example: with 4 virtual cards, channel 5 reads card 5 % 4 = 1. Without virtual cards,
        // channel n reads card n.
        ini.WriteInteger(profile, QStringLiteral("DeckCard"), o.VirtualCards > 0 ? n % o.VirtualCards : n);
        ini.WriteInteger(profile, QStringLiteral("DeckFormat"), 0);
        ini.WriteInteger(profile, QStringLiteral("DeckPixelFormat"), 0);
        ini.WriteInteger(profile, QStringLiteral("DeckAudio"), 0);
    }
    // Demo files are cut every 10 seconds with OnTime 0; otherwise every 600 seconds with OnTime
    // 1.
    ini.WriteInteger(profile, QStringLiteral("Duration"), o.Demo ? 10 : 600);
    ini.WriteInteger(profile, QStringLiteral("OnTime"), o.Demo ? 0 : 1);
    const bool proxy = o.Demo && n == 0;
    ini.WriteInteger(profile, QStringLiteral("Encoders"), proxy ? 2 : 1);
    // Section names chain from the profile: encoder 0 of profile Main is "MainEncoder0", and its
    // only destination is "MainEncoder0Path0".
    const auto writeEncoder = [&](int k, const QString& encoderTitle, const QString& params, const QString& destinationTitle, const QString& root) {
        const QString encoder = profile + QStringLiteral("Encoder%1").arg(k);
        ini.WriteString(encoder, QStringLiteral("Title"), encoderTitle);
        ini.WriteInteger(encoder, QStringLiteral("Format"), 1);
        ini.WriteString(encoder, QStringLiteral("FormatParams1"), params);
        ini.WriteString(encoder, QStringLiteral("Ext"), QStringLiteral("mp4"));
        ini.WriteInteger(encoder, QStringLiteral("Destinations"), 1);
        const QString path = encoder + QStringLiteral("Path0");
        ini.WriteString(path, QStringLiteral("Title"), destinationTitle);
        ini.WriteString(path, QStringLiteral("Root"), root);
        ini.WriteString(path, QStringLiteral("DTFMT"), QStringLiteral("yyyy\\mm\\dd\\"));
        ini.WriteString(path, QStringLiteral("FileName"), QStringLiteral("HH-NN-SS"));
    };
    const QString root = dir + QStringLiteral("Recordings/Ch%1/").arg(n);
    writeEncoder(0, QStringLiteral("h264-mp4"), QStringLiteral("yuv420p;;;superfast;2M;16:9;"), QStringLiteral("Recordings"), root);
    if (proxy)
        writeEncoder(1, QStringLiteral("proxy"), QStringLiteral("yuv420p;360;288;superfast;400k;16:9;"), QStringLiteral("Proxy"),
                     root + QStringLiteral("proxy/"));
    return Save(ini, modes, error);
}

}  // namespace

void StarterGrid(int channels, int& rows, int& columns)
{
    // Example: 5 channels give 6 cells, ceil(sqrt 6) = 3 columns and (6 + 2) / 3 = 2 rows. With 0
    // channels, 4 cells give 2 x 2.
    const int cells = std::max(4, channels + 1);
    columns = int(std::ceil(std::sqrt(double(cells))));
    rows = (cells + columns - 1) / columns;
}

bool MakeStarterStation(const TStarterOptions& o, QStringList& report, QString& error)
{
    // The trailing "/" is needed because every later path is appended straight to dir.
    QString dir = QDir(o.Dir).absolutePath();
    if (!dir.endsWith(u'/'))
        dir += u'/';
    if (!QDir().mkpath(dir)) {
        error = QStringLiteral("cannot create the station folder %1: %2").arg(dir, SystemError());
        return false;
    }
    struct stat st {};
    Modes modes;
    // Only the setgid bit of the station folder itself decides the mode; a failing stat counts as
    // private.
    modes.shared = ::stat(QFile::encodeName(dir).constData(), &st) == 0 && (st.st_mode & S_ISGID);
    for (const char* sub : {"Channels", "Logs", "Recordings"})
        if (!MakeFolder(dir + QLatin1String(sub), modes, error))
            return false;
    if (o.Demo && !MakeFolder(dir + QStringLiteral("Media"), modes, error))
        return false;

    // Channel files: the missing ones of the channels asked for; a channel file is never replaced.
    for (int n = 0; n < o.Channels.value_or(0); ++n) {
        const QString file = dir + QStringLiteral("Channels/Rec%1.ini").arg(n);
        if (QFileInfo::exists(file))
            continue;
        if (!WriteChannel(dir, n, o, modes, error))
            return false;
        report << file + QStringLiteral(" written");
    }
    const QList<int> present = ChannelFiles(dir);
    // With Channels unset, the count is the highest file number plus one, capped at
    // kStarterMaxChannels: Rec0 and Rec3 give 4, and none gives 0. A set Channels is used as
    // given.
    const int channels = o.Channels ? *o.Channels : std::min(kStarterMaxChannels, present.isEmpty() ? 0 : present.last() + 1);

    // TConfig.ini: written when missing. An existing one belongs to the operators and stays,
    // unless Force, which keeps the old one beside it.
    const QString config = dir + QStringLiteral("TConfig.ini");
    // Channel files written above stay even when TConfig.ini is kept, and the call still succeeds.
    if (QFileInfo::exists(config) && !o.Force) {
        report << config + QStringLiteral(" exists and is kept");
        return true;
    }
    if (QFileInfo::exists(config)) {
        const QString old = config + QStringLiteral(".old");
        // An earlier TConfig.ini.old is removed first so the rename can take its name.
        QFile::remove(old);
        if (!QFile::rename(config, old)) {
            error = QStringLiteral("cannot move %1 aside to %2").arg(config, old);
            return false;
        }
        report << QStringLiteral("the previous settings are in ") + old;
    }
    TConsoleValues values;
    TConfigSettings& s = values.Settings;
    s.Title = !o.Title.isEmpty() ? o.Title : o.Demo ? QStringLiteral("Demo station") : QStringLiteral("Ingest station");
    s.Channels = channels;
    StarterGrid(channels, s.Rows, s.Columns);
    if (o.Demo)
        s.BufferSize = 125;
    IniFile ini(config);
    WriteConsoleConfig(ini, values);
    // The keys an operator looks for first, also at their defaults.
    ini.WriteInteger(QStringLiteral("Settings"), QStringLiteral("Channels"), s.Channels);
    const QString cards = QStringLiteral("VirtualCards");
    ini.WriteInteger(cards, QStringLiteral("Count"), o.VirtualCards);
    ini.WriteInteger(cards, QStringLiteral("Monitors"), 0);
    if (!o.CardMode.isEmpty())
        ini.WriteString(cards, QStringLiteral("Modes"), o.CardMode);
    // Only TConfig.ini gets this call; channel files are saved without it.
    ini.SetWriteBom(true);
    if (!Save(ini, modes, error))
        return false;
    // Example line: "... 3 channel(s) in a 2 x 2 grid, 0 virtual card(s)".
    report << QStringLiteral("%1 written: \"%2\", %3 channel(s) in a %4 x %5 grid, %6 virtual card(s)")
                  .arg(config, s.Title)
                  .arg(channels)
                  .arg(s.Rows)
                  .arg(s.Columns)
                  .arg(o.VirtualCards);
    return true;
}
