/*
 * Builds the station's mailbox settings from TConfig.ini, the station folder and the key file, and
 * wraps TMailSlot for the Qt event loop. StationMailSlotOptions gathers the options.
 * TMailSlotComponent converts between QString and std::string for its calls and callbacks. The
 * slot runs Dispatch() only when the socket notifier on its event descriptor fires, and the
 * notifier is enabled exactly when the slot reports itself active after each SetMailBox or
 * SetActive.
 */
#include "mailslot_component.h"

#include "inifile.h"
#include "station.h"

#include <QDebug>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QDir>
#include <QFile>

QString StationKeyFileName()
{
    const QString name = IniFile(ConfigFileName()).ReadString(QStringLiteral("MailSlot"), QStringLiteral("KeyFile"), QString()).trimmed();
    if (name.isEmpty())
        return AppDir() + QStringLiteral("station.key");
    // An absolute name is used as it stands; any other, such as "keys/s.key", is appended to
    // AppDir().
    return name.startsWith(u'/') ? name : AppDir() + name;
}

std::optional<TStationKey> LoadStationKey(const QString& fileName, std::string& problem)
{
    const std::string path = fileName.toStdString();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        problem = "key file " + path + " cannot be read (" + std::strerror(errno) + ")";
        return std::nullopt;
    }
    struct stat st {};
    char text[256];
    ssize_t n = -1;
    // The key is read only from a regular file with no permission bits for other users, in a
    // single read of at most 256 bytes.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && !(st.st_mode & S_IRWXO))
        n = ::read(fd, text, sizeof text);
    ::close(fd);
    // If fstat failed, st stays zeroed and this check passes, and the result is the "does not hold
    // a station key" problem.
    if (st.st_mode & S_IRWXO) {
        problem = "key file " + path + " may be read by any user; make it the station's only (chmod 0640)";
        return std::nullopt;
    }
    std::optional<TStationKey> key = n > 0 ? ParseStationKey(std::string_view(text, size_t(n))) : std::nullopt;
    // Clears the buffer so the key bytes do not stay on the stack.
    std::memset(text, 0, sizeof text);
    if (!key)
        problem = "key file " + path + " does not hold a station key";
    return key;
}

gid_t StationGroup()
{
    struct stat st {};
    if (::stat(QFile::encodeName(AppDir()).constData(), &st) != 0)
        return gid_t(-1);
    return st.st_gid;
}

TMailSlotOptions StationMailSlotOptions()
{
    const QString section = QStringLiteral("MailSlot");
    const IniFile ini(ConfigFileName());
    TMailSlotOptions o;
    o.StationNamespace = StationNamespace().toStdString();
    o.RuntimeDir = StationRuntimeDir(o.StationNamespace, IsSystemStation());
    o.StationGroup = StationGroup();
    o.RemoteReceive = ini.ReadBool(section, QStringLiteral("RemoteReceive"), false);
    const int port = ini.ReadInteger(section, QStringLiteral("RelayPort"), kDefaultRelayPort);
    // Zero, negative values and values above 65535 fall back to kDefaultRelayPort, as does
    // non-numeric text through ReadInteger's default.
    o.RelayPort = port > 0 && port <= 65535 ? uint16_t(port) : kDefaultRelayPort;
    // Blank entries are dropped, so "a, ,b" gives two hosts.
    for (const QString& host : ini.ReadString(section, QStringLiteral("RemoteHosts"), QString()).split(u','))
        if (!host.trimmed().isEmpty())
            o.RemoteHosts.push_back(host.trimmed().toStdString());
    const QString hosts = QStringLiteral("MailSlotHosts");
    // Each key of [MailSlotHosts] becomes a computer name mapped to its trimmed address.
    for (const QString& name : ini.ReadSection(hosts))
        o.Hosts[name.toStdString()] = ini.ReadString(hosts, name, QString()).trimmed().toStdString();
    o.Key = LoadStationKey(StationKeyFileName(), o.KeyProblem);
    return o;
}

TMailSlotComponent::TMailSlotComponent() : TMailSlotComponent(StationMailSlotOptions()) {}

TMailSlotComponent::TMailSlotComponent(const TMailSlotOptions& options) : FSlot(options), FNotifier(FSlot.EventFd(), QSocketNotifier::Read)
{
    // Starts disabled; only SetMailBox and SetActive enable it, and only once the slot is active.
    FNotifier.setEnabled(false);
    // The notifier is the connection's context object, so the lambda is disconnected when the
    // notifier is destroyed.
    QObject::connect(&FNotifier, &QSocketNotifier::activated, &FNotifier, [this] { FSlot.Dispatch(); });
    FSlot.OnNewMessage = [this](const std::string& computer, const std::string& user, const std::string& text) {
        if (OnNewMessage)
            OnNewMessage(this, QString::fromStdString(computer), QString::fromStdString(user), QString::fromStdString(text));
    };
    // Notices always go to the Qt log, while warnings go to OnWarning when it is set.
    FSlot.OnNotice = [](const std::string& text) { qWarning().noquote() << QString::fromStdString(text); };
    FSlot.OnWarning = [this](const std::string& text) {
        const QString t = QString::fromStdString(text);
        if (OnWarning)
            OnWarning(t);
        else
            qWarning().noquote() << t;
    };
}

QString TMailSlotComponent::MailBox() const { return QString::fromStdString(FSlot.MailBox()); }

void TMailSlotComponent::SetMailBox(const QString& name)
{
    FSlot.SetMailBox(name.toStdString());
    // Brings the notifier in line with the slot's active state after the name change.
    FNotifier.setEnabled(FSlot.Active());
}

void TMailSlotComponent::SetActive(bool value)
{
    FSlot.SetActive(value);
    FNotifier.setEnabled(FSlot.Active());
}

bool TMailSlotComponent::SendMessage(const QString& PC, const QString& MailBox, const QString& Text)
{
    return FSlot.SendMessage(PC.toStdString(), MailBox.toStdString(), Text.toStdString());
}
