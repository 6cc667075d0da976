#include "scheduler_logic.h"

#include "enginecommands.h"
#include "inifile.h"

#include <numeric>
#include <vector>

namespace {
constexpr char16_t kDayLetters[7] = {u'S', u'S', u'M', u'T', u'W', u'T', u'F'};

int TwoDigits(const QString& text, int from)
{
    bool ok = false;
    const int value = text.mid(from, 2).toInt(&ok);
    return ok ? value : 0;
}
}  // namespace

QString DayField(const TDayFlags& days)
{
    QString field(7, u' ');
    for (int i = 0; i < 7; ++i)
        if (days[size_t(i)])
            field[i] = QChar(kDayLetters[i]);
    return field;
}

TDayFlags DayFlags(const QString& dayField)
{
    TDayFlags days{};
    for (int i = 0; i < 7 && i < dayField.size(); ++i)
        days[size_t(i)] = dayField[i] != u' ';
    return days;
}

QString TimeText(int hours, int minutes) { return QStringLiteral("%1:%2").arg(hours, 2, 10, QLatin1Char('0')).arg(minutes, 2, 10, QLatin1Char('0')); }

int TimeHours(const QString& time) { return TwoDigits(time, 0); }

int TimeMinutes(const QString& time) { return TwoDigits(time, 3); }

QString CheckedDateText(const QString& date)
{
    bool monthOk = false, dayOk = false;
    const int month = date.mid(5, 2).toInt(&monthOk);
    const int day = date.mid(8, 2).toInt(&dayOk);
    if (!monthOk || month > 12 || (dayOk && day > 31))
        return QStringLiteral("1401/01/01");
    return date;
}

void TSchedulerList::Load(const QString& scheduler)
{
    FRows = ReadSchedule(scheduler);
    FSelected = FRows.isEmpty() ? -1 : 0;
    Sort();
}

bool TSchedulerList::Add(const TScheduleEntry& entry)
{
    FRows.append(entry);
    FSelected = int(FRows.size()) - 1;
    Sort();
    return Conflict();
}

bool TSchedulerList::Update(const TScheduleEntry& entry)
{
    if (FSelected < 0)
        return false;
    FRows[FSelected] = entry;
    Sort();
    return true;
}

bool TSchedulerList::DeleteSelected()
{
    if (FSelected < 0 || FRows.isEmpty())
        return false;
    const int index = FSelected;
    FRows.removeAt(index);
    FSelected = FRows.isEmpty() ? -1 : std::min(index, int(FRows.size()) - 1);
    return true;
}

void TSchedulerList::Select(int row) { FSelected = row >= 0 && row < FRows.size() ? row : -1; }

void TSchedulerList::Sort()
{
    // Stable insertion sort of positions, so the selection follows its row.
    std::vector<int> order(size_t(FRows.size()));
    std::iota(order.begin(), order.end(), 0);
    for (size_t i = 1; i < order.size(); ++i)
        for (size_t j = i; j > 0 && CompareScheduleEntries(FRows[order[j]], FRows[order[j - 1]]) < 0; --j)
            std::swap(order[j], order[j - 1]);
    QList<TScheduleEntry> sorted;
    int selected = -1;
    for (size_t i = 0; i < order.size(); ++i) {
        sorted.append(FRows[order[i]]);
        if (order[i] == FSelected)
            selected = int(i);
    }
    FRows = sorted;
    FSelected = selected;
}

QStringList TimingsMessages(const TTimings& timings)
{
    return {EngineCommandText(TCommandWord::SetTimings, TimingsText(timings)), EngineCommandText(TCommandWord::ReloadTiming)};
}

TTimingsOutcome DeliverTimings(const TTimings& timings, const TTimingsTarget& target, QString* message)
{
    const QStringList messages = TimingsMessages(timings);
    if (target.Send && target.Send(messages[0])) {
        target.Send(messages[1]);
        return TTimingsOutcome::Sent;
    }
    QString text;
    TTimingsOutcome outcome = TTimingsOutcome::NotDelivered;
    if (target.Standalone && !target.ChannelFile.isEmpty()) {
        IniFile ini(target.ChannelFile);
        const QString s = QStringLiteral("Settings");
        ini.WriteString(s, QStringLiteral("scheduler"), timings.Scheduler);
        ini.WriteInteger(s, QStringLiteral("FreezeThreshold"), timings.FreezeThreshold);
        ini.WriteInteger(s, QStringLiteral("FreezeDuration"), timings.FreezeDuration);
        if (ini.UpdateFile()) {
            outcome = TTimingsOutcome::StoredInFile;
            text = QStringLiteral("The recorder is not running: the timings are saved and take effect when it starts.");
        } else {
            text = QStringLiteral("The recorder is not running and the timings could not be saved: ") + ini.LastError();
        }
    } else {
        text = QStringLiteral("The recorder did not receive the timings: nothing was changed.");
    }
    if (message)
        *message = text;
    return outcome;
}
