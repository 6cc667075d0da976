#pragma once
// The words of the link between the console and the engines, both ways, as data:
// - the command words (console -> engine): what each takes and how its argument converts. The
//   engine pairs every word with its handler; the console builds its command texts from it;
//   `Recorder --help`, `ingest-ctl send` and `ingest-ctl commands` print and check from it.
// - the report words (engine -> console): the fields each report carries and what it means. The
//   engine makes every report from an entry, the console's channel panel dispatches on it and
//   `ingest-ctl listen --fields` names the fields from it.
// Code names a word by its enum value only, so a typo fails the build instead of silencing a
// feature; the wire texts are written here and nowhere else.

#include <QString>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <qglobal.h>

// One per entry of EngineCommands, in its order.
enum class TCommandWord : std::uint8_t {
    Close,
    ManualFileN,
    StartStop,
    Cut,
    BufPos,
    StopClose,
    RefreshPVW,
    Audio,
    RecMode,
    Reload,
    EatBuffer,
    PauseRec,
    PVWFilter,
    PGMFilter,
    InputInfo,
    PVW,
    PauseInput,
    Restart,
    SendFullState,
    SendWritState,
    ChangProf,
    GetFilters,
    SetFilters,
    Meter,
    GetTimings,
    SetTimings,
    ProcessID,
    GetUserPas,
    SetUserPas,
    SaveFilters,
    Filters,
    ReloadTiming,
    Halt,
};

// How a command's argument converts. A strict number or flag that does not convert drops the
// message; an optional number is a strict number or nothing; a lenient number falls back to 0;
// text and NAME:VALUE pass as they are.
enum class TArgumentKind { None, StrictInt, OptionalInt, LenientInt, Flag, Text, NameValue };

struct TEngineCommandInfo {
    TCommandWord id;
    const char* word;      // exact, letter case counts
    const char* argument;  // as help shows it; "" when the word takes none
    const char* help;
    TArgumentKind kind;
};

// In the order `Recorder --help` lists them.
inline constexpr auto EngineCommands = std::to_array<TEngineCommandInfo>({
    {TCommandWord::Close, "Close", "", "ends the engine (the open file is finished first)", TArgumentKind::None},
    {TCommandWord::ManualFileN, "ManualFileN", "TITLE", "the operator's title in the next file names", TArgumentKind::Text},
    {TCommandWord::StartStop, "StartStop", "FRAMES", "starts recording FRAMES (<= 0) in the past, or stops", TArgumentKind::OptionalInt},
    {TCommandWord::Cut, "Cut", "", "starts the next file", TArgumentKind::None},
    {TCommandWord::BufPos, "Buf.Pos", "FRAMES", "the preview position in the ring (<= 0)", TArgumentKind::LenientInt},
    {TCommandWord::StopClose, "StopClose", "", "stops recording, finishes the file and ends the engine", TArgumentKind::None},
    {TCommandWord::RefreshPVW, "RefreshPVW", "", "(no effect)", TArgumentKind::None},
    {TCommandWord::Audio, "Audio", "Enable|Disable", "the local audio monitor", TArgumentKind::Text},
    {TCommandWord::RecMode, "RecMode", "MODE", "0 manual, 1 schedule, 2 motion", TArgumentKind::StrictInt},
    {TCommandWord::Reload, "Reload", "", "reads the channel's settings again", TArgumentKind::None},
    {TCommandWord::EatBuffer, "EatBuffer", "FRAMES", "moves the recording's start in the ring", TArgumentKind::StrictInt},
    {TCommandWord::PauseRec, "PauseRec", "FRAMES", "pauses, or resumes FRAMES (<= 0) behind the newest frame", TArgumentKind::StrictInt},
    {TCommandWord::PVWFilter, "PVWFilter", "NAME:VALUE", "a live filter of the preview", TArgumentKind::NameValue},
    {TCommandWord::PGMFilter, "PGMFilter", "NAME:VALUE", "a live filter of the recording", TArgumentKind::NameValue},
    {TCommandWord::InputInfo, "InputInfo", "", "reports \"InputInfo:\"", TArgumentKind::None},
    {TCommandWord::PVW, "PVW", "HANDLE:W,H", "paints the preview into a surface (0: none)", TArgumentKind::NameValue},
    {TCommandWord::PauseInput, "PauseInput", "", "freezes or releases the input picture", TArgumentKind::None},
    {TCommandWord::Restart, "Restart", "", "hands the channel to a new engine", TArgumentKind::None},
    {TCommandWord::SendFullState, "SendFullState", "", "reports the whole state", TArgumentKind::None},
    {TCommandWord::SendWritState, "SendWritState", "", "reports the status record", TArgumentKind::None},
    {TCommandWord::ChangProf, "ChangProf", "PROFILE", "makes PROFILE active and restarts", TArgumentKind::Text},
    {TCommandWord::GetFilters, "GetFilters", "", "reports \"Filters:\"", TArgumentKind::None},
    {TCommandWord::SetFilters, "SetFilters", "FILTERS", "the profile's filters for the next file", TArgumentKind::Text},
    {TCommandWord::Meter, "Meter", "", "reports the audio channel count", TArgumentKind::None},
    {TCommandWord::GetTimings, "GetTimings", "", "reports \"Timings:\"", TArgumentKind::None},
    {TCommandWord::SetTimings, "SetTimings", "TIMINGS", "record mode, freeze settings and schedule", TArgumentKind::Text},
    {TCommandWord::ProcessID, "ProcessID", "", "reports the process id", TArgumentKind::None},
    {TCommandWord::GetUserPas, "GetUserPas", "", "reports the channel password", TArgumentKind::None},
    {TCommandWord::SetUserPas, "SetUserPas", "TEXT", "stores the channel password", TArgumentKind::Text},
    {TCommandWord::SaveFilters, "SaveFilters", "FILTERS", "stores the profile's filters", TArgumentKind::Text},
    {TCommandWord::Filters, "Filters", "FLAG", "filters on or off (stored)", TArgumentKind::Flag},
    {TCommandWord::ReloadTiming, "ReloadTiming", "", "reads the timings again", TArgumentKind::None},
    {TCommandWord::Halt, "Halt", "", "ends the engine and its process at once after finishing the file", TArgumentKind::None},
});

// The entries sit in the order of their ids.
template <class Table> constexpr bool InIdOrder(const Table& table)
{
    for (std::size_t i = 0; i < table.size(); ++i)
        if (std::size_t(table[i].id) != i)
            return false;
    return true;
}
static_assert(InIdOrder(EngineCommands), "EngineCommands and TCommandWord list the words in the same order");

inline const TEngineCommandInfo& EngineCommand(TCommandWord word) { return EngineCommands[std::size_t(word)]; }

// A command text as the engine receives it: "WORD", or "WORD:" + argument (also when the
// argument is empty).
QString EngineCommandText(TCommandWord word);
QString EngineCommandText(TCommandWord word, const QString& argument);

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

// ---------------------------------------------------------------------------------------------
// Reports (engine -> console)
//
// A report travels as New "?" msgType "?" msg "?" StartTime "?" Duration, where msg is the word,
// ":" and the first argument; the receiver splits it into the word and param1..param3 (param2
// and param3 are StartTime and Duration unless the argument itself holds a "?").

// One per entry of EngineReports, in its order.
enum class TReportWord : std::uint8_t {
    Notice,
    Started,
    ProcessID,
    Status,
    Log,
    Restart,
    BuffMin,
    BuffFreq,
    Openned,
    imgWH,
    Meter,
    Title,
    RecMode,
    Error,
    InputInfo,
    Profile,
    ChkDsk,
    RecLogFN,
    ClrProf,
    AdProf,
    Filters,
    Timings,
    UserPas,
    Scandisk,
    Mended,
};

struct TEngineReportInfo {
    TReportWord id;
    const char* word;                   // exact, letter case counts; "" for a notice (text without a word)
    std::array<const char*, 3> fields;  // what param1, param2, param3 hold; nullptr: nothing
    const char* meaning;
};

inline constexpr auto EngineReports = std::to_array<TEngineReportInfo>({
    {TReportWord::Notice, "", {"text", nullptr, nullptr}, "a notice without a word (a start-up failure); the console logs the text"},
    {TReportWord::Started, "Started", {nullptr, "time", nullptr}, "the engine has started; the console asks for the full state"},
    {TReportWord::ProcessID, "ProcessID", {"pid", nullptr, nullptr}, "the engine's process id"},
    {TReportWord::Status, "Status", {"record", nullptr, nullptr}, "the status record (answer to SendWritState)"},
    {TReportWord::Log, "Log", {"file", "time", "length"}, "a file opened (New 1, time) or closed (New 0, its length; \"0\" when it failed)"},
    {TReportWord::Restart, "Restart", {"engine", "time", nullptr}, "the engine hands its channel to a new engine"},
    {TReportWord::BuffMin, "Buff.Min", {"position", nullptr, nullptr}, "the lowest time-shift position (<= 0)"},
    {TReportWord::BuffFreq, "Buff.Freq", {"rate", nullptr, nullptr}, "the input's frame rate; -1 while unknown"},
    {TReportWord::Openned, "Openned", {"title", "time", nullptr}, "the input is open"},
    {TReportWord::imgWH, "imgWH", {"width", "height", nullptr}, "the input picture's size; -1 while unknown"},
    {TReportWord::Meter, "Meter", {"channels", nullptr, nullptr}, "the input's audio channel count; -1 while unknown"},
    {TReportWord::Title, "Title", {"title", nullptr, nullptr}, "the channel's title"},
    {TReportWord::RecMode, "RecMode", {"mode", nullptr, nullptr}, "the record mode: 0 manual, 1 schedule, 2 motion"},
    {TReportWord::Error, "Error", {"text", "time", "count"}, "an error; New 0 with a count amends the entry of the same text"},
    {TReportWord::InputInfo, "InputInfo", {"description", nullptr, nullptr}, "the input's description, \"#CRLF\" for line breaks"},
    {TReportWord::Profile, "Profile", {"section", "time", nullptr}, "the active profile's section"},
    {TReportWord::ChkDsk, "ChkDsk", {"folder", "time", nullptr}, "a destination's root folder (for the disk monitor)"},
    {TReportWord::RecLogFN, "RecLogFN", {"file", nullptr, nullptr}, "the recorded-file list of the first destination"},
    {TReportWord::ClrProf, "ClrProf", {nullptr, nullptr, nullptr}, "the profile list follows (clear the menu)"},
    {TReportWord::AdProf, "AdProf", {"section", "title", "active"}, "one profile of the list; active -1 for the active one, else 0"},
    {TReportWord::Filters, "Filters", {"filters", nullptr, nullptr}, "the profile's filter text (answer to GetFilters)"},
    {TReportWord::Timings, "Timings", {"timings", nullptr, nullptr}, "record mode@freeze threshold@freeze duration@schedule"},
    {TReportWord::UserPas, "UserPas", {"password", nullptr, nullptr}, "the channel password text (answer to GetUserPas)"},
    {TReportWord::Scandisk, "Scandisk", {"title", "time", "duration"}, "the recorded-file lists were checked, in that time"},
    {TReportWord::Mended, "Mended", {"file", "time", "size"}, "a list line of an unfinished file was mended (size 0: removed)"},
});
static_assert(InIdOrder(EngineReports), "EngineReports and TReportWord list the words in the same order");

inline const TEngineReportInfo& EngineReport(TReportWord word) { return EngineReports[std::size_t(word)]; }

// The entry of a received word ("" finds the notice); nullptr when no engine sends it.
const TEngineReportInfo* FindEngineReport(const QString& word);

// A report's msg: "WORD:" + argument; a notice's is the argument alone.
QString EngineReportMessage(TReportWord word, const QString& argument = QString());

// Words a receiver does not know: counted, and logged at most once a minute, so a console of
// another version or a script's typo shows without flooding the log.
class TUnknownWords {
public:
    static constexpr qint64 kLogIntervalMs = 60000;
    // A message with a word nobody knows arrived.
    void Add(const QString& word);
    // The line to log now (nowMs on any clock that only goes forward), or an empty text: at the
    // first word at once, then at most once a minute while new ones come.
    QString Due(qint64 nowMs);
    qint64 Total() const { return FTotal; }

private:
    qint64 FTotal = 0;
    qint64 FLogged = 0;      // of FTotal
    qint64 FLastLogMs = -1;  // -1: never logged
    QString FLastWord;
};
