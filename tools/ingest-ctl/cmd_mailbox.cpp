// Mailbox commands: send, listen, probe, end.
#include "command.h"
#include "enginecommands.h"
#include "inifile.h"
#include "mailslot_component.h"
#include "protocol.h"
#include "station.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>
#include <QFile>
#include <array>
#include <QFileInfo>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <sys/signalfd.h>
#include <unistd.h>

namespace {

// Splits args into positional arguments and the values of the given options ("--pc X").
// Returns false (after reporting) on an unknown option or a missing value.
bool ParseArgs(const QStringList& args, const QStringList& valueOptions, const QStringList& flags, QStringList& positional,
               QHash<QString, QString>& values)
{
    // Each argument is looked at once, in order. An option that takes a value also consumes the
    // next argument, whatever it is, so "--pc --force" stores "--force" as the value of --pc
    // rather than treating it as a flag.
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        // Only a double dash marks an option: "-" and single-dash words land in positional, which
        // is how send receives its "-" for standard input.
        if (!a.startsWith(QStringLiteral("--"))) {
            positional << a;
        } else if (valueOptions.contains(a)) {
            if (i + 1 >= args.size()) {
                CtlError(QStringLiteral("%1 needs a value").arg(a));
                return false;
            }
            // A repeated option overwrites its earlier value, so "--count 2 --count 5" yields 5.
            values[a] = args[++i];
        } else if (flags.contains(a)) {
            // Flags get a placeholder value; callers test them with contains() and never read the
            // value.
            values[a] = QStringLiteral("1");
        } else {
            CtlError(QStringLiteral("unknown option %1").arg(a));
            return false;
        }
    }
    return true;
}

// Sets the mailbox name; false (after reporting the component's warning) when refused.
bool SetName(TMailSlotComponent& slot, const QString& name)
{
    // The handler is installed before the name is set, so a refusal inside SetMailBox reaches
    // standard error; it stays installed on the component afterwards.
    slot.OnWarning = [](const QString& text) { CtlError(text); };
    slot.SetMailBox(name);
    // Success is judged by reading the name back: a refused name leaves MailBox() different from
    // the one requested.
    return slot.MailBox() == name;
}

// An engine's mailbox: "Rec" and the channel number, in any letter case.
bool IsEngineMailBox(const QString& name)
{
    // The prefix must be followed by at least one character, so "Rec" alone is rejected; "rec12"
    // and "REC7" pass, and "Rec1a" fails in the digit loop below.
    if (!name.startsWith(QLatin1String("rec"), Qt::CaseInsensitive) || name.size() == 3)
        return false;
    for (qsizetype i = 3; i < name.size(); ++i)
        if (name[i] < u'0' || name[i] > u'9')
            return false;
    return true;
}

// The part of a text that travels: up to the first line break.
QString FirstLine(const QString& text)
{
    // Scans up to the first CR or LF: "StartStop:0\r\nx" yields "StartStop:0", a text with no
    // break is returned whole and an empty text stays empty.
    qsizetype end = 0;
    while (end < text.size() && text[end] != u'\n' && text[end] != u'\r')
        ++end;
    return text.left(end);
}

// Exit 2 means the command line or the text was refused before anything was sent, 1 means sending
// or delivery failed, and 0 means the message was handed over.
int RunSend(const QStringList& args)
{
    QStringList positional;
    QHash<QString, QString> values;
    // "-" (not an option) is TEXT from standard input.
    if (!ParseArgs(args, {QStringLiteral("--pc")}, {QStringLiteral("--force")}, positional, values) || positional.size() != 2) {
        CtlError(QStringLiteral("usage: send [--pc COMPUTER] [--force] NAME TEXT|-"));
        return 2;
    }
    // Only the first line of standard input is read; input with no line gives an empty TEXT, which
    // is then checked like any other.
    if (positional[1] == QStringLiteral("-")) {
        std::string line;
        std::getline(std::cin, line);
        positional[1] = QString::fromStdString(line);
    } else if (positional[1].contains(EngineReportMessage(TReportWord::UserPas), Qt::CaseInsensitive)) {
        // Every user of the computer can read a command line.
        CtlError(QStringLiteral("a password on the command line is visible to every user: give TEXT on standard input with '-' "
                                "(echo 'SetUserPas:...' | ingest-ctl send %1 -)")
                     .arg(positional[0]));
        return 2;
    }
    // An engine ignores words it does not know and arguments that do not convert: say so here
    // instead of sending a message that does nothing.
    QString why;
    // The check looks at the first line only, because that is all that travels. For any other
    // mailbox name, or with --force, the text goes out unchecked. ParseEngineCommand fills why
    // with the reason printed below.
    if (IsEngineMailBox(positional[0]) && !values.contains(QStringLiteral("--force")) && !ParseEngineCommand(FirstLine(positional[1]), &why)) {
        CtlError(QStringLiteral("%1: %2; 'ingest-ctl commands' lists the engine's commands, --force sends anyway").arg(positional[0], why));
        return 2;
    }
    // "." stands for this computer, both as the default and as the value that selects the local
    // branches below.
    const QString pc = values.value(QStringLiteral("--pc"), QStringLiteral("."));
    const TMailSlotOptions options = StationMailSlotOptions();
    // Only remote delivery needs the key; local messages go out without one. KeyProblem carries
    // the loader's explanation of why no key is there.
    if (pc != QStringLiteral(".") && !options.Key) {
        CtlError(QStringLiteral("messages to other computers need the station key: %1. Make one with 'ingest-ctl key new' and copy it to "
                                "every computer of the station")
                     .arg(QString::fromStdString(options.KeyProblem)));
        return 1;
    }
    // Success needs all three: SendMessage accepted the message, FlushRemote finished within 30000
    // ms, and RemoteDropped reports nothing dropped.
    TMailSlot slot(options);
    // A computer's name may still be resolving: wait for the answer before telling.
    if (slot.SendMessage(pc.toStdString(), positional[0].toStdString(), positional[1].toStdString()) && slot.FlushRemote(30000) &&
        slot.RemoteDropped() == 0)
        return 0;
    // The failure is explained by destination. Locally, EACCES or EPERM from the last send means
    // the mailbox refuses this user, and any other local failure is reported as no holder. Every
    // remote failure is reported as an unreachable computer.
    if (pc == QStringLiteral(".") && (slot.LastSendError() == EACCES || slot.LastSendError() == EPERM))
        CtlError(QStringLiteral("mailbox %1: permission denied (only the station's users may write to it)").arg(positional[0]));
    else if (pc == QStringLiteral("."))
        CtlError(QStringLiteral("no process holds mailbox %1 on this computer").arg(positional[0]));
    else
        CtlError(QStringLiteral("cannot reach computer %1").arg(pc));
    return 1;
}

// NAME=VALUE for each field the report's word carries (the engines' report table); param1=,
// param2=, param3= for a word no engine sends.
QStringList NamedFields(const TStatusMessage& m)
{
    // Pointers to the three parameters let one loop index them alongside the report's field names.
    const std::array<const QString*, 3> values{&m.param1, &m.param2, &m.param3};
    const TEngineReportInfo* report = FindEngineReport(m.command);
    QStringList out;
    for (size_t i = 0; i < values.size(); ++i) {
        // Without a table entry, all three fields print as param1= to param3=. With an entry, a
        // field whose name is null is skipped, so a word that names only its first field yields a
        // single NAME=VALUE.
        if (!report)
            out << QStringLiteral("param%1=").arg(i + 1) + *values[i];
        else if (const char* name = report->fields[i])
            out << QLatin1String(name) + u'=' + *values[i];
    }
    return out;
}

// Runs a Qt event loop until a count, a timeout or a signal ends it, then prints the mailbox's
// counters to standard error. The exit status is the value passed to QCoreApplication::exit.
int RunListen(const QStringList& args)
{
    QStringList positional;
    QHash<QString, QString> values;
    if (!ParseArgs(args, {QStringLiteral("--count"), QStringLiteral("--timeout")}, {QStringLiteral("--fields"), QStringLiteral("--show-secrets")},
                   positional, values) ||
        positional.size() != 1) {
        CtlError(QStringLiteral("usage: listen NAME [--count N] [--timeout S] [--fields] [--show-secrets]"));
        return 2;
    }
    const bool showSecrets = values.contains(QStringLiteral("--show-secrets"));
    bool ok = true;
    const int count = values.value(QStringLiteral("--count"), QStringLiteral("0")).toInt(&ok);
    bool okTimeout = true;
    const double timeout = values.value(QStringLiteral("--timeout"), QStringLiteral("0")).toDouble(&okTimeout);
    if (!ok || !okTimeout || count < 0 || timeout < 0) {
        CtlError(QStringLiteral("--count and --timeout take a number that is not negative"));
        return 2;
    }
    const bool fields = values.contains(QStringLiteral("--fields"));
    const QString name = positional[0];

    // SIGINT and SIGTERM end the loop in order, so the summary below is still written. Blocked
    // before the mailbox starts its reader thread, which inherits the mask.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // Blocking makes the two signals wait in the signalfd instead of ending the process. The
    // notifier only wakes the event loop while one is pending, and the descriptor is closed after
    // the loop without being read.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    const int signalFd = signalfd(-1, &stopSignals, SFD_CLOEXEC | SFD_NONBLOCK);
    QSocketNotifier signalNotifier(signalFd, QSocketNotifier::Read);
    // A signal exits with 1 when a --count was given, since it was then not reached, and with 0
    // when listening had no limit.
    QObject::connect(&signalNotifier, &QSocketNotifier::activated, &signalNotifier, [count] { QCoreApplication::exit(count > 0 ? 1 : 0); });

    TMailSlotComponent slot;
    if (!SetName(slot, name))
        return 2;
    // Activating takes the name. A failure is reported either as another process holding the name
    // or with the error the slot recorded.
    slot.SetActive(true);
    if (!slot.Active()) {
        if (slot.Slot().HeldElsewhere())
            CtlError(QStringLiteral("mailbox %1 is held by another process").arg(name));
        else
            CtlError(QStringLiteral("mailbox %1: %2").arg(name, QString::fromStdString(slot.Slot().LastError())));
        return 1;
    }
    // Counts printed messages only; the handler captures it by reference, so the summary below
    // reads the final value.
    int received = 0;
    slot.OnNewMessage = [&](TMailSlotComponent*, const QString& computer, const QString&, const QString& received_) {
        // With --count 3, the third printed message raises received to 3 and asks the loop to
        // exit. A fourth message delivered before the loop returns hits this guard and is not
        // printed.
        if (count > 0 && received >= count)
            return;  // arrived together with the last one counted, before the loop ended
        // Redaction happens before splitting, so --fields output carries the masked text too
        // unless --show-secrets is given.
        const QString text = showSecrets ? received_ : RedactSecrets(received_);
        if (fields) {
            const TStatusMessage m = SplitStatusMessage(text);
            // Prints one tab-separated line: the computer, New as 1 or 0, the log type number, the
            // word, then the named fields.
            CtlPrint(
                (QStringList{computer, m.NewMsg ? QStringLiteral("1") : QStringLiteral("0"), QString::number(m.LogType), m.command} + NamedFields(m))
                    .join(u'\t'));
        } else {
            CtlPrint(computer + u'\t' + text);
        }
        if (count > 0 && ++received >= count)
            QCoreApplication::exit(0);
    };
    // Seconds become milliseconds truncated to int, so --timeout 2.5 fires after 2500 ms. Like a
    // signal, the timer exits with 1 only when a --count was set.
    if (timeout > 0)
        QTimer::singleShot(int(timeout * 1000), [count] { QCoreApplication::exit(count > 0 ? 1 : 0); });
    // Written only after SetActive succeeded, so a script waiting for this line knows the name is
    // held.
    CtlError(QStringLiteral("listening on %1").arg(name));  // tells scripts the name is held now
    const int result = QCoreApplication::exec();
    ::close(signalFd);
    // The counters are read after the loop, so they cover the whole session; each line appears
    // only when its count is not zero.
    if (const uint64_t refused = slot.Slot().RemoteRefused())
        CtlError(QStringLiteral("relay refused %1 message(s) from hosts not allowed").arg(refused));
    // Verdict 0 is skipped; every other verdict below kFrameVerdicts gets its own line with its
    // text.
    for (size_t i = 1; i < kFrameVerdicts; ++i)
        if (const uint64_t n = slot.Slot().RemoteRejected(TFrameVerdict(i)))
            CtlError(QStringLiteral("relay dropped %1 message(s): %2").arg(n).arg(QLatin1String(FrameVerdictText(TFrameVerdict(i)))));
    if (const uint64_t refused = slot.Slot().Refused())
        CtlError(QStringLiteral("%1 message(s) refused: their senders are not users of the station").arg(refused));
    if (const uint64_t dropped = slot.Slot().Dropped())
        CtlError(QStringLiteral("%1 malformed or excess message(s) dropped").arg(dropped));
    // Here a nonzero result is set only by the timer or a signal with --count given, so this line
    // tells how far the count got, e.g. "ended after 2 of 3".
    if (result != 0)
        CtlError(QStringLiteral("ended after %1 of %2 message(s)").arg(received).arg(count));
    return result;
}

// Asks whether some process holds the name under the station's options, without taking the name.
bool Held(const QString& name) { return MailBoxHeld(StationMailSlotOptions(), name.toStdString()); }

int RunProbe(const QStringList& args)
{
    // Exactly one argument is accepted, and it may not look like an option.
    if (args.size() != 1 || args[0].startsWith(QStringLiteral("--"))) {
        CtlError(QStringLiteral("usage: probe NAME"));
        return 2;
    }
    if (args[0].size() > kMaxMailBoxName) {
        CtlError(QStringLiteral("MailBox name cannot be greater than 8 characters long."));
        return 2;
    }
    // Asked without taking the name: a probe never keeps a starting engine from its mailbox.
    const bool held = Held(args[0]);
    CtlPrint(held ? QStringLiteral("held") : QStringLiteral("free"));
    // Held exits with 0 and free with 1, so a shell condition on probe is true while the mailbox
    // is taken.
    return held ? 0 : 1;
}

// A pid of zero or less counts as gone, which lets RunEnd use 0 for "no process given". A process
// that exists but may not be signalled makes kill fail with another errno, so it counts as alive.
bool ProcessGone(qint64 pid) { return pid <= 0 || (::kill(pid_t(pid), 0) != 0 && errno == ESRCH); }

int RunEnd(const QStringList& args)
{
    QStringList positional;
    QHash<QString, QString> values;
    if (!ParseArgs(args, {QStringLiteral("--pid"), QStringLiteral("--timeout")}, {}, positional, values) || positional.size() != 1) {
        CtlError(QStringLiteral("usage: end N [--pid PID] [--timeout S]"));
        return 2;
    }
    // okPid and okTimeout start true because their options may be absent; the channel must always
    // parse.
    bool okChannel = false, okPid = true, okTimeout = true;
    const int channel = positional[0].toInt(&okChannel);
    // An empty --pid is a supervisor's way of saying the engine process has ended already.
    const QString pidText = values.value(QStringLiteral("--pid"), QStringLiteral("0"));
    // Without --pid, the default "0" parses to 0. An empty --pid also becomes 0 without parsing,
    // and then the check before sending treats the engine as ended.
    const qint64 pid = pidText.isEmpty() ? 0 : pidText.toLongLong(&okPid);
    const double timeout = values.value(QStringLiteral("--timeout"), QStringLiteral("30")).toDouble(&okTimeout);
    if (!okChannel || channel < 0 || !okPid || pid < 0 || !okTimeout || timeout <= 0) {
        CtlError(QStringLiteral("end takes a channel number, --pid a process id and --timeout a positive number"));
        return 2;
    }
    // Channel 3 addresses mailbox "Rec3", the form IsEngineMailBox accepts.
    const QString box = QStringLiteral("Rec") + QString::number(channel);
    // The engine named by --pid has ended: whoever holds the mailbox now is another engine.
    if (values.contains(QStringLiteral("--pid")) && ProcessGone(pid)) {
        CtlError(QStringLiteral("the engine process of channel %1 has ended already").arg(channel));
        return 0;
    }
    // Without --pid, pid is 0 and ProcessGone is true, so a failed send means there is no engine.
    // With a live PID, a failed send is not final and the wait below still runs.
    TMailSlot slot(StationMailSlotOptions());
    if (!slot.SendMessage(".", box.toStdString(), EngineCommandText(TCommandWord::StopClose).toStdString()) && ProcessGone(pid)) {
        CtlError(QStringLiteral("channel %1 has no engine").arg(channel));
        return 0;
    }
    QElapsedTimer clock;
    clock.start();
    // Polls every 50 ms until the mailbox is free and the process is gone; without --pid only the
    // mailbox matters. With --timeout 0.5 it gives up at the first poll after 500 ms.
    while (Held(box) || !ProcessGone(pid)) {
        if (clock.elapsed() > qint64(timeout * 1000)) {
            CtlError(QStringLiteral("the engine of channel %1 did not end within %2 s").arg(channel).arg(timeout));
            return 1;
        }
        QThread::msleep(50);
    }
    return 0;
}

// "id" only reads the key file. "new" creates it and refuses to replace an existing file unless
// --force is given.
int RunKey(const QStringList& args)
{
    QStringList positional;
    QHash<QString, QString> values;
    if (!ParseArgs(args, {}, {QStringLiteral("--force")}, positional, values) || positional.size() != 1 ||
        (positional[0] != QStringLiteral("new") && positional[0] != QStringLiteral("id"))) {
        CtlError(QStringLiteral("usage: key new [--force] | key id"));
        return 2;
    }
    const QString file = StationKeyFileName();
    if (positional[0] == QStringLiteral("id")) {
        std::string problem;
        const std::optional<TStationKey> key = LoadStationKey(file, problem);
        if (!key) {
            CtlError(QString::fromStdString(problem));
            return 1;
        }
        CtlPrint(QString::fromStdString(key->Id));
        return 0;
    }
    if (QFileInfo::exists(file) && !values.contains(QStringLiteral("--force"))) {
        CtlError(QStringLiteral("%1 exists; --force replaces it (every computer of the station then needs the new one)").arg(file));
        return 1;
    }
    std::string text = NewStationKeyText();
    // Parsing the new text both checks it and yields the id printed at the end. When it does not
    // parse, nothing is written and the failure is reported as a lack of random bytes.
    const std::optional<TStationKey> key = ParseStationKey(text);
    QString error;
    // Written 0640 (owner and station group), never shown: the key is the station's secret.
    const bool written = key && WriteFileAtomic(file, QByteArray::fromStdString(text), &error);
    // The key text is overwritten with zero bytes whether or not the write succeeded, so the
    // secret does not stay in this string's buffer.
    std::fill(text.begin(), text.end(), '\0');
    if (!written) {
        CtlError(key ? error : QStringLiteral("no random bytes for a key"));
        return 1;
    }
    CtlPrint(QStringLiteral("station key %1 written to %2; copy that file (mode 0640) to every computer of the station")
                 .arg(QString::fromStdString(key->Id), file));
    return 0;
}

// Gives each argument kind the label the commands listing prints; a value outside the listed kinds
// yields an empty label.
const char* KindText(TArgumentKind kind)
{
    switch (kind) {
    case TArgumentKind::None: return "-";
    case TArgumentKind::StrictInt: return "integer";
    case TArgumentKind::OptionalInt: return "[integer]";
    case TArgumentKind::LenientInt: return "integer or 0";
    case TArgumentKind::Flag: return "flag";
    case TArgumentKind::Text: return "text";
    case TArgumentKind::NameValue: return "name:value";
    }
    return "";
}

int RunCommands(const QStringList& args)
{
    if (!args.isEmpty()) {
        CtlError(QStringLiteral("usage: commands"));
        return 2;
    }
    // A negative field width pads on the right, so the synopsis is left-aligned in 26 columns and
    // the kind in 13, and the help texts line up.
    for (const TEngineCommandInfo& c : EngineCommands)
        CtlPrint(QStringLiteral("%1 %2 %3").arg(EngineCommandSynopsis(c), -26).arg(QLatin1String(KindText(c.kind)), -13).arg(QLatin1String(c.help)));
    return 0;
}

int RunReports(const QStringList& args)
{
    if (!args.isEmpty()) {
        CtlError(QStringLiteral("usage: reports"));
        return 2;
    }
    // A report with an empty word prints as "(none)" and a field without a name as "-", so every
    // report shows three fields.
    for (const TEngineReportInfo& r : EngineReports) {
        QStringList fields;
        for (const char* name : r.fields)
            fields << (name ? QLatin1String(name) : QLatin1String("-"));
        CtlPrint(QStringLiteral("%1 %2 %3")
                     .arg(*r.word ? QLatin1String(r.word) : QLatin1String("(none)"), -10)
                     .arg(fields.join(u','), -24)
                     .arg(QLatin1String(r.meaning)));
    }
    return 0;
}

}  // namespace

INGEST_CTL_COMMAND(
    "send", "send [--pc COMPUTER] [--force] NAME TEXT|-",
    "Writes TEXT (its first line) as one message to mailbox NAME on this computer, or on\n"
    "COMPUTER through its relay, signed with the station key. '-' reads TEXT from standard\n"
    "input: passwords (SetUserPas) are taken only that way, never from the command line.\n"
    "To an engine's mailbox (RecN) TEXT must be one of the engine's commands, WORD or\n"
    "WORD:ARGUMENT, with an argument that converts (see 'ingest-ctl commands'); --force sends it unchecked, for engines that know other words.\n"
    "Exit 0 when handed over; 1 when no process holds NAME here or COMPUTER cannot be\n"
    "resolved; 2 when the command is refused. A remote message is not confirmed.\n"
    "Example: ingest-ctl send Rec3 StartStop:0",
    &RunSend, true);
INGEST_CTL_COMMAND("key", "key new [--force] | key id",
                   "new: makes the station key, which signs and checks every message between computers,\n"
                   "and writes it to the key file ([MailSlot] KeyFile of TConfig.ini, default station.key in\n"
                   "the station folder) with mode 0640; an existing key is replaced only with --force. The\n"
                   "key is never printed: copy the file to every computer of the station. RemoteReceive=1\n"
                   "needs it. id: prints the key's id (the same on every computer that holds the same key).",
                   &RunKey, true);
INGEST_CTL_COMMAND("commands", "commands",
                   "Lists the commands an engine takes on its mailbox (RecN): WORD or WORD:ARGUMENT, the\n"
                   "argument's kind and what the command does. 'integer' must be a whole number (decimal,\n"
                   "or hexadecimal with 0x or $) or the engine ignores the message; '[integer]' is an integer\n"
                   "or nothing; 'integer or 0' reads\n"
                   "anything else as 0; 'flag' is a number (0 off) or true/false; '-' takes no argument.",
                   &RunCommands, true);
INGEST_CTL_COMMAND("reports", "reports",
                   "Lists the reports an engine sends to its console's mailbox (ChN): the word, what its\n"
                   "fields param1, param2, param3 hold ('-': nothing) and what it means. A notice has no\n"
                   "word: its text is the whole message. 'ingest-ctl listen NAME --fields' names the fields.",
                   &RunReports, true);
INGEST_CTL_COMMAND("listen", "listen NAME [--count N] [--timeout S] [--fields] [--show-secrets]",
                   "Holds mailbox NAME and prints each message as the sender's computer, a tab and the\n"
                   "text. With --fields an engine's report is split instead, tab-separated: the computer,\n"
                   "New (1/0), the message type (0 general, 1 recorded file, 3 error), the word, then each\n"
                   "field the word carries as NAME=VALUE (a closed file: Log file=... time= length=00:00:10.00;\n"
                   "'ingest-ctl reports' lists the words and their fields; a word no engine sends shows\n"
                   "param1=, param2=, param3=). Writes \"listening on NAME\" to standard\n"
                   "error once the name is held. Ends after N messages (exit 0), or after S seconds or on\n"
                   "SIGINT/SIGTERM (exit 1 when --count was not reached, else 0), then reports relay\n"
                   "refusals and the remote messages dropped by reason (signature, station, time, replay).\n"
                   "Passwords (UserPas, SetUserPas) show as *** unless --show-secrets. Exit 1 at once when\n"
                   "NAME is held elsewhere.",
                   &RunListen);
INGEST_CTL_COMMAND("probe", "probe NAME",
                   "Prints \"held\" and exits 0 when some process holds mailbox NAME on this computer;\n"
                   "prints \"free\" and exits 1 when nobody does. Asks without taking the name, so a probe\n"
                   "never keeps an engine that starts at that moment from its mailbox.",
                   &RunProbe, true);
INGEST_CTL_COMMAND("end", "end N [--pid PID] [--timeout S]",
                   "Ends channel N's engine in order: sends \"StopClose\" to mailbox RecN (a recording finishes\n"
                   "its file) and waits until the engine has given up its mailbox and, with --pid, until\n"
                   "process PID is gone; when PID (the engine a supervisor started) has ended already, or is\n"
                   "empty, nothing is sent, so another engine of the channel is left alone. Exit 0 when it\n"
                   "ended or no engine ran; 1 when it is still there after S seconds (default 30). The\n"
                   "systemd unit ingest-recorder@.service stops engines with it.",
                   &RunEnd, true);
