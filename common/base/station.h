#pragma once
// The station folder and the paths derived from it.
//
// The station folder holds TConfig.ini, Channels/, Logs/, Styles/ and Fonts/. The environment
// variable INGEST_HOME names it; without it, a program installed in a system folder (/usr/bin,
// /usr/lib/ingest) uses the system station /var/lib/ingest, and a program anywhere else (a build
// folder) uses its own folder. Every folder returned here is native and ends with "/".

#include <QString>

// The system station's folder, "/var/lib/ingest/": the station the package makes, its engine
// units run and an installed console opens.
QString SystemStationDir();
// The station folder for a program in programDir (with "/") and the value of INGEST_HOME: the
// rule above, without looking at the environment.
QString StationDirFor(const QString& programDir, const QString& home);
// True when programDir (with "/") is a folder the package installs programs into.
bool IsSystemProgramDir(const QString& programDir);

// The station folder (see above), with a trailing "/".
QString AppDir();
// True when AppDir() is the system station.
bool IsSystemStation();
// Why this user may not work in the system station (only the members of the group that owns its
// folder may), with what to do about it; empty when the user may, or the station is another.
QString SystemStationRefusal();
// Folder of the running program's file, whatever INGEST_HOME says; sibling programs live here.
QString ProgramDir();
// AppDir() + "TConfig.ini" when that file exists (or the station is the system station);
// otherwise the folder two levels above the station folder + "/TConfig.ini".
QString ConfigFileName();
// Parent of the program folder + "Common/" when it exists; else the installed shared folder
// /usr/share/ingest/Common/ when that exists; else the first candidate.
QString CommonDir();
// AppDir() + "Fonts/" when it exists; else parent + "Common/Fonts/" when it exists, else
// parent + "Fonts/"; when that is missing too, /usr/share/ingest/Fonts/ if it exists, else the
// last candidate.
QString FontsDir();

// Maps a path as the system's texts hold it (Windows style allowed) to a native path:
// "\" becomes "/"; a leading drive "x:" becomes the folder that key x of section "Drives" in
// TConfig.ini names (default AppDir() + "Drives/x/"); a network path "\\SERVER\share\..." becomes
// the folder where that share is mounted for the user (UncMountFolder); a native path passes
// unchanged.
QString NativePath(const QString& text);

// Splits a network path "\\SERVER\share\rest" into its parts ("/" separates too after the leading
// "\\"; "//x/y" stays a native path); false when text is no such path (a server and a share are
// needed). rest has no leading separator.
bool SplitUncPath(const QString& text, QString& server, QString& share, QString& rest);
// Where share of server is mounted for this user by GIO's SMB support: the folder of
// $XDG_RUNTIME_DIR/gvfs (default /run/user/<uid>/gvfs) whose name is "smb-share:" with server=
// and share= naming them (letter case ignored; further keys such as user= allowed). When none is
// mounted, the folder such a mount would have, so that errors name a sensible place. Ends with "/".
QString UncMountFolder(const QString& server, const QString& share);
// The root a path lives on, for free-space checks: "x:\" for drive texts, else the mount point
// of the native path's file system.
QString DriveRoot(const QString& text);

// The station's name space (INGEST_NAMESPACE, empty by default). Every mailbox and shared-memory
// name is prefixed with it so that stations and test cases on one computer never meet.
QString StationNamespace();

// Forgets cached station values (INGEST_HOME, the Drives section, the name space) so they are
// read again; for tests that switch stations inside one process.
void ResetStationCache();
