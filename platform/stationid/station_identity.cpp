/*
 * Works out whose a station's shared objects are, builds their POSIX names, gives new ones their
 * group and mode, and judges existing ones. The station folder is kept in a string guarded by a
 * mutex and set by SetStationFolder. CurrentStation copies it under that lock and stats the folder
 * again on every call, so a changed owner or setgid bit is seen at once. TrustedOwner and
 * StationMember decide which users count as the station's. StationObjectRefusal and
 * StationObjectAccessRefusal turn a stat result into the text a caller's error carries.
 */
#include "station_identity.h"

#include "process_identity.h"

#include <algorithm>
#include <cstdio>
#include <grp.h>
#include <mutex>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace {

std::mutex FolderLock;
std::string Folder;  // guarded by FolderLock

// '.' is escaped because it separates owner, space and name: space "a.b" with name "c" gives
// "a%2Eb.c", while space "a" with name "b.c" gives "a.b%2Ec". Escaping '/' keeps the name to its
// one leading slash, and escaping '%' keeps the encoding unambiguous.
void AppendEscaped(std::string& out, std::string_view part)
{
    static const char hex[] = "0123456789ABCDEF";
    for (const char ch : part) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '%' || c == '/' || c == '.' || c < 0x20 || c == 0x7F) {
            out += '%';
            // The high nibble, then the low nibble: '.' (0x2E) becomes "%2E". Bytes of 0x80 and
            // above pass unchanged because c is unsigned.
            out += hex[c >> 4];
            out += hex[c & 0xF];
        } else {
            out += ch;
        }
    }
}

std::string ModeText(mode_t mode)
{
    char text[8];
    // The 07777 mask keeps the permission and setuid/setgid/sticky bits and drops the file type,
    // so st_mode 0100666 prints as "0666". At most four digits and the terminator fit the buffer.
    std::snprintf(text, sizeof text, "%04o", unsigned(mode & 07777));
    return text;
}

// Whether objects owned by uid (with group gid) may be the station's.
bool TrustedOwner(uid_t uid, gid_t gid, const TStationIdentity& station)
{
    // This process's effective user, root and the folder's owner are trusted outright. Anyone else
    // is trusted only in a shared station, and only as a member of its group.
    if (uid == ::geteuid() || uid == 0 || uid == station.Owner)
        return true;
    return station.Shared && StationMember(uid, gid, station.Group);
}

}  // namespace

void SetStationFolder(const std::string& folder)
{
    std::lock_guard guard(FolderLock);
    Folder = folder;
}

TStationIdentity CurrentStation()
{
    std::string folder;
    {
        std::lock_guard guard(FolderLock);
        folder = Folder;
    }
    return StationIdentityOf(folder);
}

TStationIdentity StationIdentityOf(const std::string& folder)
{
    TStationIdentity id;
    struct stat st {};
    // With no folder, one that cannot be stat'ed, or one that is not a directory, the station is
    // this user's own: Group stays -1 and Shared stays false.
    if (folder.empty() || ::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        id.Owner = ::geteuid();
        return id;
    }
    id.Owner = st.st_uid;
    id.Group = st.st_gid;
    id.Shared = (st.st_mode & S_ISGID) != 0;
    return id;
}

bool StationMember(uid_t uid, gid_t gid, gid_t stationGroup)
{
    if (uid == ::geteuid() || uid == 0)
        return true;
    // gid_t(-1) marks an unknown group, so only this user and root pass.
    if (stationGroup == gid_t(-1))
        return false;
    if (gid == stationGroup)
        return true;
    passwd pw{};
    passwd* found = nullptr;
    std::vector<char> buffer(16384);
    // An unknown uid or any lookup failure, including an entry that does not fit the 16384-byte
    // buffer, counts as not a member.
    if (::getpwuid_r(uid, &pw, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_name)
        return false;
    if (found->pw_gid == stationGroup)
        return true;
    std::vector<gid_t> groups(64);
    int count = int(groups.size());
    // getgrouplist returns -1 when the array is too small and puts the needed count in count. The
    // loop grows the array to that count and tries again. For example, 64 slots and a user in 70
    // groups give a count of 70 and a retry. A count that did not grow, or one above 65536, ends
    // with false.
    while (::getgrouplist(found->pw_name, found->pw_gid, groups.data(), &count) < 0) {
        if (count <= int(groups.size()) || count > 65536)
            return false;
        groups.resize(size_t(count));
    }
    // Only the first count entries were filled, so the search stops there.
    return std::find(groups.begin(), groups.begin() + count, stationGroup) != groups.begin() + count;
}

std::string StationObjectName(const TStationIdentity& station, std::string_view space, std::string_view name)
{
    // Owner 1000, space "ns" and name "Rec3" give "/ingest.1000.ns.Rec3". With the owner's uid in
    // the name, stations of different owners never share an object.
    std::string out = "/ingest." + std::to_string(station.Owner) + '.';
    AppendEscaped(out, space);
    out += '.';
    AppendEscaped(out, name);
    return out;
}

mode_t StationObjectMode(const TStationIdentity& station) { return station.Shared ? 0660 : 0600; }

void GiveToStation(int fd, const TStationIdentity& station)
{
    mode_t mode = StationObjectMode(station);
    struct stat st {};
    // The group is changed only for a shared station's object that is not already in the station
    // group. If fchown fails, the object drops to 0600. fchmod then sets the full mode, restoring
    // whatever bits the umask removed at creation.
    if (mode == 0660 && ::fstat(fd, &st) == 0 && st.st_gid != station.Group && ::fchown(fd, uid_t(-1), station.Group) != 0)
        mode = 0600;     // not a member of the group: the object stays ours alone
    ::fchmod(fd, mode);  // whatever the umask took away
}

std::string StationObjectRefusal(const struct stat& st, const TStationIdentity& station)
{
    if (!TrustedOwner(st.st_uid, st.st_gid, station))
        return "belongs to user " + UserText(st.st_uid) + ", not to this station";
    const bool groupOpen = (st.st_mode & 0070) != 0;
    // Any "other" bit is refused. Group bits are allowed only in a shared station and only on an
    // object in the station's group. With station group 1001, an object 0660 in group 1001 passes,
    // while 0640 in group 100 is refused.
    if ((st.st_mode & 0007) != 0 || (groupOpen && !(station.Shared && st.st_gid == station.Group)))
        return "is open to other users (mode " + ModeText(st.st_mode) + ")";
    return {};
}

std::string StationObjectAccessRefusal(const std::string& name, const TStationIdentity& station)
{
    struct stat st {};
    // POSIX shared-memory objects appear as files under /dev/shm on Linux. When even stat fails
    // there, nothing more about the owner can be told.
    if (::stat(("/dev/shm" + name).c_str(), &st) != 0)
        return "belongs to another user";
    if (!TrustedOwner(st.st_uid, st.st_gid, station))
        return "belongs to user " + UserText(st.st_uid) + ", not to this station";
    // Reached for a trusted owner whose object's mode still keeps this user out.
    return "belongs to user " + UserText(st.st_uid) + " and is not open to this user (mode " + ModeText(st.st_mode) + ")";
}
