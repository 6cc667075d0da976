#pragma once
// Output file names. Names are system texts (Windows-style roots such as "c:\" allowed); the
// file-system boundary maps them with NativePath().

#include <QDateTime>
#include <QString>

struct TProfile;

// The name of the next file of destination j of encoder i of the profile, started at time t,
// with the operator's title x: Root, the date part (DTFMT, in the Persian calendar when Hijri is
// set), PreFix, x, then by FileName: "GUID" a new upper-case GUID without braces, "Manual" the
// first free "_k" suffix, anything else the time pattern; then "." + Ext unless the name already
// ends with it. A "." inside the date or prefix never cuts the name. The file-name part keeps
// room for the extension and a retry suffix within 255 bytes. Empty when the profile has no
// such encoder or destination.
QString MakeFileName(const TProfile& profile, int i, int j, const QDateTime& t, const QString& x);

// name + "_k" + ext with the smallest k >= 1 whose file does not exist (k = 1 unchecked when
// noCheck). When ext is ".ts" the name's own extension is used. An extension equal to ext is
// taken off name first; a name that starts with the user's temporary folder ($TMPDIR; none when
// it is unset) and is not inside the station folder is moved to the station folder. The
// file-name part is cut (UTF-8 safe) so that it stays within 255 bytes with suffix and ext.
// Empty for an empty name.
QString UniqueFileName(const QString& name, const QString& ext, bool noCheck);

// One plain file-name part: each of \ / : ? * " < > | replaced by "-", NUL and other control
// characters (line breaks included) and broken UTF-16 dropped, and at most 255 bytes of UTF-8,
// never cut inside a character.
QString SafeFileName(const QString& text);
