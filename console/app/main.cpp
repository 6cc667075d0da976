// Ingest, the operator console: a grid of channel panels, each driving one Recorder engine.

#include "channel.h"
#include "exitcodes.h"
#include "fonts.h"
#include "ingest.h"
#include "ingest_config.h"
#include "logon.h"
#include "messages.h"
#include "player.h"
#include "routines.h"
#include "single_instance.h"
#include "station.h"
#include "sysmon.h"
#include "wiring.h"

#include <QApplication>
#include <QDialog>
#include <QProcess>
#include <QSocketNotifier>
#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

namespace {
int gSignalFds[2] = {-1, -1};
// The user is not one of the system station's operators (as sysexits' EX_NOPERM).
constexpr int kExitNotAllowed = 77;

void OnSignal(int)
{
    const char c = 1;
    [[maybe_unused]] const ssize_t n = ::write(gSignalFds[1], &c, 1);
}

void PrintHelp()
{
    std::printf("Usage: Ingest [KEY]\n"
                "\n"
                "The operator console of Kelo Tumi Ingest: one panel per channel, each driving a Recorder\n"
                "engine, with the operations log, disk, CPU and memory monitors.\n"
                "\n"
                "KEY        optional instance key: a console started with a key keeps its own window\n"
                "           placement and style (per-user store \"Software\\Kelo\\Ingest\" + KEY).\n"
                "-h, --help this text\n"
                "\n"
                "One console runs per user and station: a second start without arguments ends at once\n"
                "(the running console stays); with arguments it runs as a second console.\n"
                "\n"
                "Environment: INGEST_HOME (station folder with TConfig.ini, Channels/, Logs/, Styles/,\n"
                "Fonts/; default the system station /var/lib/ingest when installed in /usr/bin, else the\n"
                "program's folder), INGEST_NAMESPACE (mailbox and shared-memory name\n"
                "prefix), XDG_CONFIG_HOME (per-user store), QT_QPA_PLATFORM (e.g. offscreen).\n"
                "SIGTERM or SIGINT close the console without questions; engines keep running.\n"
                "\n"
                "The system station belongs to the group that owns its folder (the package makes it\n"
                "\"ingest\"): a user outside it is refused (exit status 77); an administrator adds an\n"
                "operator with \"sudo adduser NAME ingest\". A system station without TConfig.ini gets a\n"
                "starter one (see 'ingest-ctl help station'); a station without channels opens the\n"
                "settings dialog, where the operator adds them.\n"
                "\n"
                "Exit status: 0 when the operator (or SIGTERM/SIGINT) ends it, or when a running console\n"
                "took over; 11 when the station's runtime folder is refused (its owner or mode is not\n"
                "the station's); 15 when TConfig.ini cannot be used (not UTF-8). The reason goes to\n"
                "standard error.\n");
}
}  // namespace

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        const QByteArray a(argv[i]);
        if (a == "--help" || a == "-h") {
            PrintHelp();
            return 0;
        }
    }
    QApplication app(argc, argv);
    QApplication::setApplicationDisplayName(QStringLiteral("Kelo Tumi Ingest"));
    FixNumberFormat();
    const QStringList arguments = QApplication::arguments().mid(1);

    // SIGTERM / SIGINT: close without questions, engines keep running. A signal while a box of
    // the start-up is open ends that box and the start.
    TfIngest* window = nullptr;
    bool terminated = false;
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, gSignalFds) == 0) {
        auto* notifier = new QSocketNotifier(gSignalFds[0], QSocketNotifier::Read, &app);
        QObject::connect(notifier, &QSocketNotifier::activated, &app, [&window, &terminated] {
            char c;
            [[maybe_unused]] const ssize_t n = ::read(gSignalFds[0], &c, 1);
            terminated = true;
            // A box of the start-up (or any dialog) ends first.
            for (int i = 0; i < 16; ++i) {
                auto* modal = qobject_cast<QDialog*>(QApplication::activeModalWidget());
                if (!modal)
                    break;
                modal->reject();
            }
            if (window)
                window->CloseQuietly();
            QApplication::quit();
        });
        struct sigaction sa {};
        sa.sa_handler = OnSignal;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESTART;
        ::sigaction(SIGTERM, &sa, nullptr);
        ::sigaction(SIGINT, &sa, nullptr);
    }

    // Only the system station's operators may work in it: told before anything of it is touched.
    if (const QString refusal = SystemStationRefusal(); !refusal.isEmpty()) {
        MessageDlg(nullptr, refusal, QMessageBox::Critical, QMessageBox::Ok);
        return kExitNotAllowed;
    }

    // A console already runs for this user and station: hand over and end.
    if (TSingleInstance::HandOver(arguments))
        return 0;
    TSingleInstance instance;
    if (!instance.Listen() && !instance.HeldElsewhere()) {
        std::fprintf(stderr, "Ingest: %s\n", instance.LastError().toLocal8Bit().constData());
        return ExitRuntimeFolder;
    }

    InstallFonts(FontsDir());
    InstallFontSubstitutes();
    SumProcessCpuPercent();  // primes the CPU sampler: the first tick shows a real figure

    TIngestParts parts;
    parts.MakeChannelPanel = [](QWidget* parent) -> TChannelPanel* { return new TfrChannel(parent); };
    parts.MakePlayer = [](QWidget* parent) -> TPlayerPanel* { return new TfrPlayer(parent); };
    parts.Restart = [&instance, arguments] { StartConsoleAgain(instance, QApplication::applicationFilePath(), arguments); };
    parts.ConfigDialog = [](QWidget* parent, TConsoleConfig& config, int concurrentEncoding, bool& needRestart) {
        auto* main = dynamic_cast<TfIngest*>(parent);
        static TRegistryStore fallback(TRegistryStore::ThisProgramKey());  // outlives the dialog
        return ConfigDialog(parent, main ? main->Store() : fallback, config, concurrentEncoding, needRestart);
    };
    parts.LoginToPaths = [](QWidget* parent, const TConsoleConfig& config) { LoginToPaths(parent, config); };
    TfIngest mainWindow(std::move(parts));
    if (mainWindow.SetupResult() == TIngestSetup::NotUtf8)
        return ExitSettings;
    if (terminated)
        return 0;
    window = &mainWindow;
    InstallChannelHooks(mainWindow.Store(), mainWindow.Config());

    mainWindow.show();
    return QApplication::exec();
}
