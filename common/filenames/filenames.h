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
// ends with it. A "." inside the date or prefix never cuts the name. Empty when the profile has
// no such encoder or destination.
QString MakeFileName(const TProfile& profile, int i, int j, const QDateTime& t, const QString& x);

// name + "_k" + ext with the smallest k >= 1 whose file does not exist (k = 1 unchecked when
// noCheck). When ext is ".ts" the name's own extension is used. An extension equal to ext is
// taken off name first; a name inside the system's temporary folder (and not inside the station
// folder) is moved to the station folder. Empty for an empty name.
QString UniqueFileName(const QString& name, const QString& ext, bool noCheck);

// Each of \ / : ? * " < > | replaced by "-", so the text is one plain file-name part.
QString SafeFileName(const QString& text);
