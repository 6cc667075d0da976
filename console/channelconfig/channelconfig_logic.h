#pragma once
// What the channel editor decides, apart from its widgets: the working copy of a channel's
// profiles, the tree over it (profile, encoder, destination), the parameter grid of a format,
// the restart decision, and saving, export and import of profile sets.
//
// Interface thread only, like the dialog that owns it.

#include "profiles.h"

#include <QString>
#include <QStringList>
#include <optional>
#include <utility>
#include <vector>

class IniFile;

// A node of the tree: Prof alone is a profile, Prof and Enc an encoder, all three a destination.
struct TNodePath {
    int Prof = -1;
    int Enc = -1;
    int Dest = -1;
    // 0 profile, 1 encoder, 2 destination, -1 no node.
    int Level() const { return Prof < 0 ? -1 : Enc < 0 ? 0 : Dest < 0 ? 1 : 2; }
    bool operator==(const TNodePath&) const = default;
};

// One row of the parameter grid: the placeholder's name and its value.
struct TParamRow {
    QString Name;
    QString Value;
    bool operator==(const TParamRow&) const = default;
};

class TChannelConfigLogic {
public:
    // The working copy; every control writes into it at once.
    std::vector<TProfile> Profiles;

    // Loads every profile of the channel file and remembers which one is active (its section
    // name, as the panel knows it) and the copy that decides NeedRestart.
    void Load(const IniFile& ini, const QString& activeSection);
    const QString& ActiveSection() const { return FActiveSection; }
    // Index in Profiles of the profile that is active, -1 once it was deleted.
    int ActiveIndex() const { return FActiveIndex; }

    // The section the active profile gets when saved: "Profile" + its index, "Profile0" when it
    // was deleted.
    QString NewActiveSection() const;
    // Whether the engine must restart to run the edited profiles: the compared values changed.
    // A renamed active section needs none: "Reload" makes the engine read "ActiveProfile" again.
    bool NeedRestart() const;
    // Rewrites all profiles as "Profile" + k and points "ActiveProfile" at the active one's new
    // section. False with the reason when the file cannot be written.
    bool Save(IniFile& ini, QString* error) const;

    // Structure. Each returns the path of the new or changed node. New items take the values a
    // missing key reads as (60-second files, neutral filters, "HH-NN-SS" names), not zeros.
    // A new profile is named "Rec" + its index and has no encoders.
    TNodePath NewProfile(const QString& title);
    // Appends an encoder to a profile node's profile or a destination to an encoder node's
    // encoder; a destination node or no node gives no node.
    TNodePath Add(const TNodePath& at, const QString& title);
    // Allowed for a node without children that is not the only node of the tree.
    bool CanDelete(const TNodePath& at) const;
    // Removes the item; the items after it move up one place.
    void Delete(const TNodePath& at);
    QString Title(const TNodePath& at) const;
    void Rename(const TNodePath& at, const QString& title);
    // The texts of the tree, in tree order (profile, its encoders, each with its destinations),
    // with their paths.
    std::vector<std::pair<TNodePath, QString>> Nodes() const;
    // The first node, in tree order, whose text is title; no node when none matches.
    TNodePath FindNode(const QString& title) const;

    // The parameter grid of a template: each "#name#" in order with the next value of values
    // (values are ";"-terminated; a missing one is empty).
    static std::vector<TParamRow> ParamRows(const QString& templ, const QString& values);
    // The values of the rows, each followed by ";".
    static QString CollectParams(const std::vector<QString>& values);

    // Writes each profile into a section named by its Name, made unique (case does not count)
    // so that two profiles never share one. Sections already in the file stay. False with the
    // reason when the file cannot be written.
    static bool ExportProfiles(const std::vector<TProfile>& profiles, const QString& fileName, QString* error);
    // Replaces the working copy with the profiles of a file. A file that holds no profile
    // changes nothing: false with the reason.
    bool ImportProfiles(const QString& fileName, QString* error);

    // A storage capacity typed by the operator: whole GiB, empty meaning 0 (no limit); nullopt
    // for anything else, which must not be stored (a typo would lift the limit).
    static std::optional<qint64> ParseStorageCapacity(const QString& text);

private:
    TDestination* Destination(const TNodePath& at);

    QString FActiveSection;
    int FActiveIndex = -1;
    std::vector<TProfile> FOpened;
};

// The duration presets in seconds, in button order ("1 min" … "1 hour").
const std::vector<std::pair<QString, int>>& DurationPresets();
