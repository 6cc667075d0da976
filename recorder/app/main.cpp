// Recorder: the recording engine of one channel. Started by the console (or by itself on a
// restart) with four numbers: channel, preview surface handle, width and height.
#include "control_priority.h"
#include "dmcommon.h"
#include "dmrec.h"
#include "enginecommands.h"
#include "exitcodes.h"
#include "routines.h"

#include <QCoreApplication>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// A command-line number; anything that is not a number counts as 0.
qint64 Number(const char* text)
{
    // Text is trimmed before parsing, so " 3 " gives 3, while "3x" or an empty string give 0.
    bool ok = false;
    const qint64 v = QString::fromLocal8Bit(text).trimmed().toLongLong(&ok);
    return ok ? v : 0;
}

}  // namespace

int main(int argc, char* argv[])
{
    // Help is recognised only as the first argument. It prints before any Qt object exists and
    // exits 0 without reading a channel.
    if (argc > 1 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::printf("Usage: Recorder CHANNEL [HANDLE WIDTH HEIGHT]\n\n"
                    "The recording engine of one channel of the station in INGEST_HOME (default: the system\n"
                    "station /var/lib/ingest when installed in /usr/bin, else the program's folder). It\n"
                    "reads Channels/RecCHANNEL.ini and TConfig.ini, takes the mailbox\n"
                    "\"RecCHANNEL\" (a second engine for the same channel ends at once), opens its input and\n"
                    "records on command (see 'ingest-ctl --help'). HANDLE names a preview surface to paint\n"
                    "(0: none), WIDTH and HEIGHT its size. Non-numeric arguments count as 0.\n\n"
                    "With INGEST_SUPERVISED=1 (set by the systemd unit ingest-recorder@.service) every report\n"
                    "also goes to standard error, and a restart (\"Restart\", a profile change) ends the\n"
                    "process with exit code 75 for the service manager to start the engine again.\n\n"
                    "The threads that answer commands (the event loop and the mailbox reader) take round-robin\n"
                    "priority 1 where the engine may (root, or the unit's LimitRTPRIO=1), so that commands are\n"
                    "answered at once while the encoders fill every core; every other thread stays normal.\n\n"
                    "Exit status: 0 only when an operator ends the engine (\"Close\", \"StopClose\") or for\n"
                    "--help; a start-up failure ends it with a code of its own and the reason on standard\n"
                    "error, so that a supervisor starts it again:\n"
                    "  2   the command line is wrong (no channel number)\n"
                    "  10  another process holds the mailbox \"RecCHANNEL\" (another engine of the channel)\n"
                    "  11  the station's runtime folder or the mailbox socket is refused (owner, mode, path)\n"
                    "  12  the status area (shared memory) cannot be created or belongs to a user outside the station\n"
                    "  13  the FFmpeg libraries are not the required build\n"
                    "  14  RemotePort + CHANNEL is not a TCP port\n"
                    "  15  TConfig.ini cannot be used\n"
                    "  75  restart asked for (supervised)\n"
                    "Only the station's users reach its mailboxes: the engine's own user, root, and the members\n"
                    "of the group that owns the station folder; messages from anyone else are dropped.\n\n"
                    "Commands, sent to the mailbox as WORD or WORD:ARGUMENT (ingest-ctl send RecCHANNEL ...);\n"
                    "a message with any other word is ignored, counted (unknown_commands in the engine's\n"
                    "figures for monitoring) and logged to standard error, at most once a minute:\n");
        // One line per EngineCommands entry, with the synopsis padded to 24 columns. The command
        // list in the help therefore always follows the command table.
        for (const TEngineCommandInfo& c : EngineCommands)
            std::printf("  %-24s %s\n", EngineCommandSynopsis(c).toUtf8().constData(), c.help);
        return 0;
    }
    // Only a missing channel argument is rejected here. A non-numeric one passes and becomes
    // channel 0.
    if (argc < 2) {
        std::fprintf(stderr, "Recorder: no channel number (Recorder --help)\n");
        return ExitUsage;
    }

    // The event loop answers commands while the encoders fill every core.
    TakeControlPriority();
    // Control priority is taken on the main thread before QCoreApplication and the engine start
    // any threads. Threads started later therefore begin at the normal priority. When the priority
    // is refused, the engine simply runs at the normal priority.
    QCoreApplication app(argc, argv);
    FixNumberFormat();

    TDMCommon common;
    TDMRec engine(common);
    // The channel number goes to Tag, but the caption uses argv[1] as typed: "3" gives Tag 3 and
    // caption "Rec3".
    engine.Tag = int(Number(argv[1]));
    // Missing arguments count as 0. A HANDLE of 0 means no preview surface.
    engine.PGMHWND = argc > 2 ? Number(argv[2]) : 0;
    engine.PGMWidth = argc > 3 ? int(Number(argv[3])) : 0;
    engine.PGMHeigth = argc > 4 ? int(Number(argv[4])) : 0;
    const QString caption = QStringLiteral("Rec") + QString::fromLocal8Bit(argv[1]);
    // The code passed to OnEnd ends app.exec(), and that code becomes the process's exit status.
    // Capturing app by reference is sound because app lives until main returns.
    engine.OnEnd = [&app](int code) { app.exit(code); };

    // A failed Init ends the process before the event loop starts. The exit code is the engine's
    // own StartFailure when set, else ExitSettings.
    if (!engine.Init()) {
        std::fprintf(stderr, "Recorder %s: %s\n", argv[1], engine.StartFailureText.toLocal8Bit().constData());
        return engine.StartFailure != 0 ? engine.StartFailure : ExitSettings;
    }
    // The start line is logged only after a successful Init, stamped in "yyyy/MM/dd HH:mm:ss".
    engine.Memo.Add(caption + QStringLiteral(" started ") + CurrentTime().toString(QStringLiteral("yyyy/MM/dd HH:mm:ss")));
    // The input is opened before exec(). Any work it posts runs once the event loop starts.
    engine.OpenInput();
    return app.exec();
}
