// Capture cards: "devices" lists them as both programs index them; "vcard" flips the switches
// of a virtual test-signal card while it runs inside an engine.
#include "capture_station.h"
#include "command.h"
#include "decklink.h"
#include "virtual_monitor.h"

namespace {

int RunDevices(const QStringList& args)
{
    if (!args.isEmpty()) {
        CtlError(QStringLiteral("devices takes no arguments"));
        return 2;
    }
    QString error;
    if (!ApplyStationCaptureSettings(&error))
        CtlError(error);
    TDeckLink deck;
    QStringList cards, modes, audio, formats;
    deck.GetDevicesList(cards);
    if (cards.isEmpty())
        CtlPrint(QStringLiteral("No capture cards."));
    for (int i = 0; i < cards.size(); ++i) {
        CtlPrint(QStringLiteral("DeckCard %1: %2").arg(i).arg(cards[i]));
        if (!deck.Init(i)) {
            CtlPrint(QStringLiteral("  (%1)").arg(deck.LastError()));
            continue;
        }
        if (!deck.SupportsCapture()) {
            CtlPrint(QStringLiteral("  (no capture)"));
            continue;
        }
        deck.GetModesList(modes, audio, formats);
        for (int m = 0; m < modes.size(); ++m) {
            const capture::DisplayMode& mode = deck.Modes()[static_cast<std::size_t>(m)];
            const double fps = static_cast<double>(mode.timeScale) / static_cast<double>(mode.frameDuration);
            CtlPrint(QStringLiteral("  DeckFormat %1: %2 (%3x%4, %5 fps)")
                         .arg(m)
                         .arg(modes[m])
                         .arg(mode.width)
                         .arg(mode.height)
                         .arg(QString::number(fps, 'f', 2)));
        }
        for (int f = 0; f < formats.size(); ++f)
            CtlPrint(QStringLiteral("  DeckPixelFormat %1: %2").arg(f).arg(formats[f]));
        for (int a = 0; a < audio.size(); ++a)
            CtlPrint(QStringLiteral("  DeckAudio %1: %2").arg(a).arg(audio[a]));
    }
    deck.Deinit();
    return 0;
}

bool ParseOnOff(const QString& text, bool* on)
{
    if (text == QLatin1String("on") || text == QLatin1String("1")) {
        *on = true;
        return true;
    }
    if (text == QLatin1String("off") || text == QLatin1String("0")) {
        *on = false;
        return true;
    }
    return false;
}

// What a monitor-only card showed: the frame numbers burnt into the pictures it read.
int PrintMonitorStatus(const capture::VirtualCardsConfig& config, int number, int card)
{
    capture::VirtualMonitorBoard board;
    capture::MonitorStats s;
    std::string error;
    if (!board.Open(config.space, &error) || !board.Read(card, &s)) {
        CtlError(QString::fromStdString(error));
        return 1;
    }
    QString mode = QStringLiteral("-");
    for (const capture::DisplayMode& m : capture::VirtualModeCatalogue())
        if (m.code == s.modeCode)
            mode = QString::fromStdString(m.name);
    CtlPrint(QStringLiteral("monitor %1 (Virtual Monitor %2): %3, mode %4, shown %5, first %6, last %7, lost %8, "
                            "repeated %9, unreadable %10, late %11")
                 .arg(number)
                 .arg(number - config.cards)
                 .arg(s.active ? QStringLiteral("playing") : QStringLiteral("idle"), mode)
                 .arg(s.shown)
                 .arg(s.first)
                 .arg(s.last)
                 .arg(s.lost)
                 .arg(s.repeated)
                 .arg(s.unreadable)
                 .arg(s.late));
    return 0;
}

int RunVCard(const QStringList& args)
{
    const capture::VirtualCardsConfig config = StationVirtualCardsConfig();
    const int count = std::min(config.cards + config.monitors, capture::kMaxVirtualCards);
    bool ok = false;
    const int number = args.isEmpty() ? 0 : args[0].toInt(&ok);
    if (!ok || args.size() > 3) {
        CtlError(QStringLiteral("usage: vcard N [freeze on|off | signal on|off | drop on|off|COUNT | leave | arrive]"));
        return 2;
    }
    if (number < 1 || number > count) {
        CtlError(QStringLiteral("virtual card %1 does not exist (the station has %2)").arg(args[0]).arg(count));
        return 1;
    }
    const int card = number - 1;
    capture::VirtualCardControl control;
    std::string error;
    if (!control.Open(config.space, &error)) {
        CtlError(QString::fromStdString(error));
        return 1;
    }
    const QString verb = args.value(1);
    const QString value = args.value(2);
    bool on = false;
    if ((verb.isEmpty() || verb == QLatin1String("status")) && number > config.cards)
        return PrintMonitorStatus(config, number, card);
    if (verb.isEmpty() || verb == QLatin1String("status")) {
        const std::uint32_t drop = control.DropFrames(card);
        CtlPrint(QStringLiteral("card %1: %2, %3, %4, drop %5")
                     .arg(number)
                     .arg(control.Present(card) ? QStringLiteral("present") : QStringLiteral("absent"))
                     .arg(control.NoSignal(card) ? QStringLiteral("no signal") : QStringLiteral("signal"))
                     .arg(control.Freeze(card) ? QStringLiteral("frozen") : QStringLiteral("moving"))
                     .arg(drop == capture::VirtualCardControl::kDropAlways ? QStringLiteral("on") : QString::number(drop)));
        return 0;
    }
    if ((verb == QLatin1String("leave") || verb == QLatin1String("arrive")) && value.isEmpty()) {
        control.SetPresent(card, verb == QLatin1String("arrive"));
        return 0;
    }
    if (verb == QLatin1String("freeze") && ParseOnOff(value, &on)) {
        control.SetFreeze(card, on);
        return 0;
    }
    if (verb == QLatin1String("signal") && ParseOnOff(value, &on)) {
        control.SetNoSignal(card, !on);
        return 0;
    }
    if (verb == QLatin1String("drop")) {
        bool isCount = false;
        const uint n = value.toUInt(&isCount);
        if (isCount && n < capture::VirtualCardControl::kDropAlways) {
            control.SetDropFrames(card, n);
            return 0;
        }
        if (ParseOnOff(value, &on)) {
            control.SetDropFrames(card, on ? capture::VirtualCardControl::kDropAlways : 0);
            return 0;
        }
    }
    CtlError(QStringLiteral("vcard: cannot do \"%1\"").arg(args.mid(1).join(u' ')));
    return 2;
}

}  // namespace

INGEST_CTL_COMMAND("devices", "devices",
                   "Lists the station's capture cards with their display modes, pixel formats and audio modes,\n"
                   "numbered as the channel settings index them (DeckCard, DeckFormat, DeckPixelFormat, DeckAudio).\n"
                   "The virtual test-signal cards come from section [VirtualCards] of TConfig.ini.",
                   &RunDevices);

INGEST_CTL_COMMAND("vcard", "vcard N [freeze on|off | signal on|off | drop on|off|COUNT | leave | arrive]",
                   "Flips a switch of virtual card N (1 = \"Virtual Card 1\"), also while it captures inside an\n"
                   "engine; the card obeys from its next frame. freeze holds the picture; signal off delivers\n"
                   "black, silent frames flagged \"no input source\"; drop COUNT drops the next COUNT pictures\n"
                   "(drop on: every picture until drop off); leave and arrive take the card away and back.\n"
                   "Without a switch, prints the card's state; for a monitor-only card (numbered after the\n"
                   "capture cards) what it showed: pictures, first and last burnt-in frame numbers, numbers\n"
                   "lost or repeated between pictures, pictures without a number, periods shown late.",
                   &RunVCard);
