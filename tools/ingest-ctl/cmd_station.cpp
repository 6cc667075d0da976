// ingest-ctl station init: a starter station (TConfig.ini, channel files, folders).
#include "command.h"
#include "starter.h"
#include "station.h"

#include <optional>

namespace {

// Returns nullopt without an error when the option is absent. When the value is missing, not a
// number or outside [low, high], it reports the error, sets bad and returns nullopt. Only a good
// option and its value are removed from args. Example: "--remote-port 0" is below low = 1 and is
// rejected.
std::optional<int> TakeNumber(QStringList& args, const QString& option, int low, int high, bool& bad)
{
    const qsizetype at = args.indexOf(option);
    if (at < 0)
        return std::nullopt;
    bool ok = false;
    // A missing value leaves ok false, so it is reported like a value that is not a number.
    const int value = at + 1 < args.size() ? args.at(at + 1).toInt(&ok) : 0;
    if (!ok || value < low || value > high) {
        CtlError(QStringLiteral("%1 needs a whole number from %2 to %3").arg(option).arg(low).arg(high));
        bad = true;
        return std::nullopt;
    }
    args.remove(at, 2);
    return value;
}

// An empty value counts as missing. An absent option returns an empty string, which callers take
// to mean the default.
QString TakeText(QStringList& args, const QString& option, bool& bad)
{
    const qsizetype at = args.indexOf(option);
    if (at < 0)
        return QString();
    if (at + 1 >= args.size() || args.at(at + 1).isEmpty()) {
        CtlError(option + QStringLiteral(" needs a value"));
        bad = true;
        return QString();
    }
    const QString value = args.at(at + 1);
    args.remove(at, 2);
    return value;
}

// Removes every copy of the option, so a repeated flag leaves nothing behind in args.
bool TakeFlag(QStringList& args, const QString& option) { return args.removeAll(option) > 0; }

// Every option is taken before bad is checked, so one run reports each faulty option rather than
// only the first. Exit 0 when the station is made, 1 when making fails and 2 for wrong arguments.
int RunStationInit(const QStringList& arguments)
{
    QStringList args = arguments;
    if (args.isEmpty() || args.takeFirst() != QLatin1String("init")) {
        CtlError(QStringLiteral("the station command has one form: station init; see 'ingest-ctl help station'"));
        return 2;
    }
    TStarterOptions o;
    bool bad = false;
    o.Channels = TakeNumber(args, QStringLiteral("--channels"), 0, kStarterMaxChannels, bad);
    const std::optional<int> cards = TakeNumber(args, QStringLiteral("--virtual-cards"), 0, kStarterMaxVirtualCards, bad);
    // The upper bound leaves kStarterMaxChannels ports above the base port within 65535.
    o.RemotePort = TakeNumber(args, QStringLiteral("--remote-port"), 1, 65535 - kStarterMaxChannels, bad);
    o.Title = TakeText(args, QStringLiteral("--title"), bad);
    o.CardMode = TakeText(args, QStringLiteral("--card-mode"), bad);
    o.Demo = TakeFlag(args, QStringLiteral("--demo"));
    o.Force = TakeFlag(args, QStringLiteral("--force"));
    if (bad)
        return 2;
    // At most one argument may remain, and it is DIR. One that starts with '-' is an option that
    // none of the Take calls knows.
    if (args.size() > 1 || (args.size() == 1 && args.first().startsWith(u'-'))) {
        CtlError(QStringLiteral("unexpected \"%1\"; see 'ingest-ctl help station'").arg(args.last()));
        return 2;
    }
    // Channels is an optional, so this tests whether --channels was given; "--channels 0" with
    // --demo is rejected too.
    if (o.Demo && o.Channels) {
        CtlError(QStringLiteral("--demo makes the demo station's three channels; leave out --channels"));
        return 2;
    }
    if (o.Demo)
        o.Channels = 3;
    // An explicit --virtual-cards overrides the demo default of 2 cards.
    o.VirtualCards = cards.value_or(o.Demo ? 2 : 0);
    o.Dir = args.isEmpty() ? AppDir() : args.first();
    QStringList report;
    QString error;
    const bool made = MakeStarterStation(o, report, error);
    // The report is printed before the error is checked, so the steps completed before a failure
    // are still shown.
    for (const QString& line : report)
        CtlPrint(line);
    if (!made) {
        CtlError(error);
        return 1;
    }
    return 0;
}

INGEST_CTL_COMMAND("station",
                   "station init [--channels N] [--virtual-cards N] [--demo] [--title TEXT] [--card-mode MODE] "
                   "[--remote-port N] [--force] [DIR]",
                   "Makes a starter station in DIR (default: this station, see INGEST_HOME): the folders\n"
                   "Channels/, Logs/ and Recordings/ and TConfig.ini with the title, a grid with a cell per\n"
                   "channel and one for the clock (at least 2 x 2), the channels, the virtual test-signal\n"
                   "cards (off unless --virtual-cards) and every other setting at its default.\n"
                   "\n"
                   "--channels N        also writes Channels/Rec0.ini ... of N channels (0 to 10) that are\n"
                   "                    missing: each records h264/AAC in mp4 files of 10 minutes, cut at\n"
                   "                    clock marks, into Recordings/Ch<n>/yyyy/mm/dd/; its input is virtual\n"
                   "                    card n when there are virtual cards, else capture card n. Without\n"
                   "                    it, TConfig.ini counts the channels that Channels/ holds.\n"
                   "--virtual-cards N   virtual test-signal cards (0 to 16; default 0)\n"
                   "--demo              the demo station: channels 0 and 1 on virtual cards 1 and 2,\n"
                   "                    channel 2 reading Media/demo-input.mp4, 10-second files\n"
                   "--title TEXT        the programme title (default \"Ingest station\")\n"
                   "--card-mode MODE    the virtual cards' only display mode (see 'ingest-ctl devices')\n"
                   "--remote-port N     base port of the channels' previews, written to new channel files\n"
                   "--force             replace an existing TConfig.ini (the old one is kept as\n"
                   "                    TConfig.ini.old); without it an existing one is never changed\n"
                   "\n"
                   "Channel files that exist are never replaced. In a station folder shared by a group\n"
                   "(setgid, as the package makes /var/lib/ingest) folders get mode 2770 and files 0660.\n"
                   "Exit status 0 when the station is ready, 1 when a file or folder cannot be made, 2 for\n"
                   "wrong arguments.",
                   RunStationInit);

}  // namespace
