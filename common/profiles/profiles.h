#pragma once
// The channel settings file ("Channels/Rec<n>.ini") and the profile records both programs share.
//
// A profile holds the input, the filter values and a list of encoders, each with a list of
// destinations. Profile section P holds the profile; P + "Encoder" + i an encoder; P + "Encoder"
// + i + "Path" + j a destination. Missing files, sections and keys read as the defaults written
// beside each field; values of the wrong type read as the default too.
//
// Records are plain values (one owner thread, like every object here). A freshly constructed
// record has every field empty, zero or false, as the editor's "New profile" expects; loading
// fills in the stored defaults.

#include "inifile.h"

#include <QDateTime>
#include <QFile>
#include <QString>
#include <QStringList>
#include <array>
#include <memory>
#include <vector>

struct TFilter {
    bool HueEnable = false;          // Filter.HueEnable, default false
    double H = 0;                    // Filter.H, default 0 (hue angle)
    double S = 0;                    // Filter.S, default 1 (saturation)
    double B = 0;                    // Filter.B, default 0 (brightness)
    bool AudioFilterEnable = false;  // Filter.AudioFilterEnable, default false
    int A = 0;                       // Filter.A, default 100 (volume)
    int D = 0;                       // Filter.D, default 0 (audio delay, frames)
    bool DeInterlace = false;        // Filter.DeInterlace, default false
    bool NREnable = false;           // Filter.NREnable, default false
    double NR = 0;                   // Filter.NR, default 12 (noise reduction)
    int NF = 0;                      // Filter.NF, default -50 (noise floor)
    QString NT;                      // Filter.NT, default "w" (noise type)
};

struct TDestination {
    // Stored (key, default when read):
    QString URLOut;                // URL, "udp://127.0.0.1:12345"
    QString Title;                 // Title, encoder index and path index joined ("01")
    QString Root;                  // Root, "c:\"
    QString LogRoot;               // LogRoot, empty
    QString DTFMT;                 // DTFMT, "yyyymmdd"
    QString PreFix;                // PreFix, empty
    QString FileName;              // FileName, "HH-NN-SS" (or "GUID", "Manual")
    bool PersianCalander = false;  // Hijri, false
    qint64 StorageCapacity = 0;    // StorageCapacity, GiB, 0 = no limit
    // The files a destination writes are run-time state of the engine's recording code, kept
    // there: this record is the stored settings only.
};

constexpr int FormatParamCount = 31;

struct TEncoder {
    QString Title;      // Title, the encoder index as text
    int FormatIdx = 0;  // Format, 0: row of the format table
    // "FormatParams" + k: parameter text of format row k; empty entries are not stored.
    std::array<QString, FormatParamCount> FormatParams;
    QString Ext;                             // Ext, empty
    int OutPutType = 0;                      // OutPutType, 0 file, 1 stream to the destination URL
    std::vector<TDestination> Destinations;  // "Destinations" = count
};

struct TProfile {
    QString Recorder;   // engine name "Rec" + n; not stored
    QString Name;       // the section name
    int InputType = 0;  // InputType, default InputType of "Settings", else 0
    QString Title;      // Title, default the section name
    TFilter Filters;
    QString CapturingFileTitle;  // title typed for the next file; not stored
    int DeckCard = 0;
    int DeckFormat = 0;
    int DeckPixelFormat = 0;
    int DeckAudio = 0;
    QString FileName;               // FileName: input file (InputType 0)
    QString URL;                    // URL: input URL (InputType 1)
    std::vector<TEncoder> Encoder;  // "Encoders" = count
    int Duration = 0;               // Duration, seconds, default 60; values below 10 load as 10
    bool OnTime = false;            // OnTime, default OnTime of "Settings", else true (see LoadProfile)
};

// Counts above this are read as this many: a damaged count must not exhaust memory.
constexpr int MaxProfileItems = 100;

// The channel's own values in section "Settings" of its file, beside the profiles.
struct TChannelSettings {
    QString ActiveProfile;    // empty when none is set
    QString Scheduler;        // the schedule text, empty when none
    int RecordMode = 0;       // 0 by hand, 1 by schedule, 2 by motion
    int FreezeDuration = 10;  // seconds
    int FreezeThreshold = 1;
    // "Timecode": "clock" (default) gives files the time of day of their first frame as timecode,
    // "source" the code the card delivers with it (the clock's when it delivers none).
    bool SourceTimecode = false;
    bool TimecodeUnknown = false;  // "Timecode" holds neither word: the clock's, and the engine says so
    QString TimecodeText;          // "Timecode" as written, trimmed
};
TChannelSettings ReadChannelSettings(const IniFile& file);
// A file without an active profile gets one: "ActiveProfile" = name and section name titled
// name; then it is saved. True when there was one already or the save worked (file.LastError()
// says why not).
bool EnsureActiveProfile(IniFile& file, const QString& name);

// One line per profile, "section=title", sorted by "title=section" without regard to case.
// A section whose name starts with an earlier listed profile's name followed by "Encoder" is
// that profile's encoder or destination section and is not listed.
QStringList ReadProfileList(const IniFile& file);

// Reads profile section S into profile; fields that are not stored keep their values. Arrays are
// resized. OnTime is read once per encoder, so a profile without encoders keeps the OnTime it had.
void LoadProfile(const IniFile& file, const QString& section, TProfile& profile);

// Writes profile into section S with its encoder and destination sections (in memory only).
void WriteProfile(const TProfile& profile, IniFile& file, const QString& section);

// Writes profile into section S with its encoder and destination sections, then saves the file.
// Sections of encoders or destinations beyond the new counts stay in the file. Returns false
// when saving failed (file.LastError() says why); the file in memory holds the profile anyway.
bool SaveProfile(const TProfile& profile, IniFile& file, const QString& section);

// ReadProfileList, then LoadProfile of each listed section, in list order, into profiles
// (resized to the number of listed profiles).
void LoadAllProfiles(const IniFile& file, std::vector<TProfile>& profiles);

// Erases every section but "Settings", writes profile k into section "Profile" + k, saves.
// "ActiveProfile" is left as it is.
bool SaveAllProfiles(const std::vector<TProfile>& profiles, IniFile& file);

// Whether two profiles run the engine the same way, so that a change needs no restart: input,
// filter values (not their enable flags), the number of encoders and the number of destinations
// of the first encoder. Titles, Duration, OnTime and encoder contents are not compared.
bool ProfilesEqual(const TProfile& a, const TProfile& b);
bool ProfileListsEqual(const std::vector<TProfile>& a, const std::vector<TProfile>& b);

// Deep copies.
void CopyProfile(const TProfile& source, TProfile& dest);
void CopyProfiles(const std::vector<TProfile>& source, std::vector<TProfile>& dest);

// The twelve filter values in declaration order, joined with ",": Booleans "-1"/"0", reals in
// shortest form with ".", integers in decimal, NT last as it stands ("0,0,1,0,0,100,0,0,0,12,-50,w").
QString FiltersToText(const TFilter& filters);
// Reads that text into filters. Booleans also accept true/false in any case and any integer.
// Returns false and leaves filters unchanged when the text is not a complete, valid filter text.
bool TextToFilters(const QString& text, TFilter& filters);

// The separator JoinLines puts after each line (U+06D2), so that a list travels in one message.
inline constexpr QChar JoinedLineSeparator{0x06D2};
// The list's text with every line followed by U+06D2 instead of a line break.
QString JoinLines(const QStringList& list);
// The inverse of JoinLines: the lines of such a text (a last empty piece is no line).
QStringList SplitJoinedLines(const QString& text);
