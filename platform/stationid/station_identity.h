#pragma once
// Who a station is, as every process of it sees it: the owner and the group of its folder.
//
// A station's shared objects (status areas, preview surfaces, virtual-card switches) are named
// after the station, not after the user that happens to run a program, so an operator's console
// and an engine that the service manager runs as the service user find the same objects. A
// setgid station folder (the system station is ingest:ingest 2770) belongs to its group: its
// objects are then made 0660 and given to that group, so each of its users reads what another
// wrote. Any other station stays private to the user that runs it (0600).
//
// An existing object is trusted only when its owner is one of the station's users (this user,
// root, the station folder's owner or a member of the station group) and nobody outside the
// station may open it: a user outside the station can neither hand us an object nor read ours.

#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/types.h>

struct TStationIdentity {
    uid_t Owner = uid_t(-1);  // the station folder's owner: names the station's objects
    gid_t Group = gid_t(-1);  // the station folder's group, -1 when unknown
    bool Shared = false;      // a setgid folder: objects are the group's (0660)
};

// Names the station folder this process works in (common/base does it as it finds the station).
// Empty: none, so objects are this user's own.
void SetStationFolder(const std::string& folder);
// The identity of the folder named by SetStationFolder, read from the file system now; without
// a folder, or when it cannot be read: this user's own, private.
TStationIdentity CurrentStation();
TStationIdentity StationIdentityOf(const std::string& folder);

// Whether a user with this primary group may work in a station of group stationGroup: this
// process's own user, root, or a member of stationGroup (its primary group or a supplementary
// one, by the user database).
bool StationMember(uid_t uid, gid_t gid, gid_t stationGroup);

// The POSIX shared-memory name of an object of the station: "/ingest.<owner>.<space>.<name>",
// with "%", "/", "." and control bytes of space and name escaped as %XX.
std::string StationObjectName(const TStationIdentity& station, std::string_view space, std::string_view name);
// The mode a new object of the station gets: 0660 for a shared station, else 0600.
mode_t StationObjectMode(const TStationIdentity& station);
// Makes a just-created object the station's: its group and mode. An object this user cannot give
// to the group stays private (0600).
void GiveToStation(int fd, const TStationIdentity& station);
// Why an existing object may not be used by the station ("belongs to user nobody (65534), not to
// this station", "is open to other users (mode 0666)"), or empty when it may.
std::string StationObjectRefusal(const struct stat& st, const TStationIdentity& station);
// Why the object name could not be opened (EACCES): whose it is, as far as the file system
// tells ("/dev/shm" + name).
std::string StationObjectAccessRefusal(const std::string& name, const TStationIdentity& station);
