#pragma once
// The engine's command words: what each takes and how its argument converts. The engine pairs
// every word with its handler; `Recorder --help`, `ingest-ctl send` and `ingest-ctl commands`
// print and check from the same table, so they cannot drift apart.

#include <QString>
#include <array>
#include <optional>
#include <qglobal.h>

// How a command's argument converts. A strict number or flag that does not convert drops the
// message; an optional number is a strict number or nothing; a lenient number falls back to 0;
// text and NAME:VALUE pass as they are.
enum class TArgumentKind { None, StrictInt, OptionalInt, LenientInt, Flag, Text, NameValue };

struct TEngineCommandInfo {
    const char* word;      // exact, letter case counts
    const char* argument;  // as help shows it; "" when the word takes none
    const char* help;
    TArgumentKind kind;
};

// In the order `Recorder --help` lists them.
inline constexpr auto EngineCommands = std::to_array<TEngineCommandInfo>({
    {"Close", "", "ends the engine (the open file is finished first)", TArgumentKind::None},
    {"ManualFileN", "TITLE", "the operator's title in the next file names", TArgumentKind::Text},
    {"StartStop", "FRAMES", "starts recording FRAMES (<= 0) in the past, or stops", TArgumentKind::OptionalInt},
    {"Cut", "", "starts the next file", TArgumentKind::None},
    {"Buf.Pos", "FRAMES", "the preview position in the ring (<= 0)", TArgumentKind::LenientInt},
    {"StopClose", "", "stops recording, finishes the file and ends the engine", TArgumentKind::None},
    {"RefreshPVW", "", "(no effect)", TArgumentKind::None},
    {"Audio", "Enable|Disable", "the local audio monitor", TArgumentKind::Text},
    {"RecMode", "MODE", "0 manual, 1 schedule, 2 motion", TArgumentKind::StrictInt},
    {"Reload", "", "reads the channel's settings again", TArgumentKind::None},
    {"EatBuffer", "FRAMES", "moves the recording's start in the ring", TArgumentKind::StrictInt},
    {"PauseRec", "FRAMES", "pauses, or resumes FRAMES (<= 0) behind the newest frame", TArgumentKind::StrictInt},
    {"PVWFilter", "NAME:VALUE", "a live filter of the preview", TArgumentKind::NameValue},
    {"PGMFilter", "NAME:VALUE", "a live filter of the recording", TArgumentKind::NameValue},
    {"InputInfo", "", "reports \"InputInfo:\"", TArgumentKind::None},
    {"PVW", "HANDLE:W,H", "paints the preview into a surface (0: none)", TArgumentKind::NameValue},
    {"PauseInput", "", "freezes or releases the input picture", TArgumentKind::None},
    {"Restart", "", "hands the channel to a new engine", TArgumentKind::None},
    {"SendFullState", "", "reports the whole state", TArgumentKind::None},
    {"SendWritState", "", "reports the status record", TArgumentKind::None},
    {"ChangProf", "PROFILE", "makes PROFILE active and restarts", TArgumentKind::Text},
    {"GetFilters", "", "reports \"Filters:\"", TArgumentKind::None},
    {"SetFilters", "FILTERS", "the profile's filters for the next file", TArgumentKind::Text},
    {"Meter", "", "reports the audio channel count", TArgumentKind::None},
    {"GetTimings", "", "reports \"Timings:\"", TArgumentKind::None},
    {"SetTimings", "TIMINGS", "record mode, freeze settings and schedule", TArgumentKind::Text},
    {"ProcessID", "", "reports the process id", TArgumentKind::None},
    {"GetUserPas", "", "reports the channel password", TArgumentKind::None},
    {"SetUserPas", "TEXT", "stores the channel password", TArgumentKind::Text},
    {"SaveFilters", "FILTERS", "stores the profile's filters", TArgumentKind::Text},
    {"Filters", "FLAG", "filters on or off (stored)", TArgumentKind::Flag},
    {"ReloadTiming", "", "reads the timings again", TArgumentKind::None},
    {"Halt", "", "ends the engine and its process at once after finishing the file", TArgumentKind::None},
});

// "WORD" or "WORD:ARGUMENT", as help lists a command.
QString EngineCommandSynopsis(const TEngineCommandInfo& info);

// The entry of a word; nullptr when the engine does not know it.
const TEngineCommandInfo* FindEngineCommand(const QString& word);

// A command as the engine applies it: its entry, the message's parts and the converted argument.
struct TEngineCommand {
    const TEngineCommandInfo* info = nullptr;
    QString Param, MoreParam;  // as received
    qint64 Number = 0;         // StrictInt, OptionalInt, LenientInt
    bool HasNumber = false;    // a number was given (OptionalInt, StrictInt)
    bool Flag = false;         // Flag
};

// Converts Param by the word's kind; nullopt (with the reason in *error, when given) when a strict
// number or flag does not convert.
std::optional<TEngineCommand> ConvertEngineCommand(const TEngineCommandInfo& info, const QString& Param, const QString& MoreParam,
                                                   QString* error = nullptr);

// A control message text ("Command:Param:More") split as the engine's mailbox does, looked up and
// converted; nullopt (with the reason in *error) for an unknown word or an argument that does not
// convert.
std::optional<TEngineCommand> ParseEngineCommand(const QString& text, QString* error = nullptr);
