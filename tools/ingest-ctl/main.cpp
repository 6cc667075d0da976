// ingest-ctl: the operators' and scripts' tool for a station's engines.
//
// The same main serves ingest-ctl-media (INGEST_CTL_MEDIA), the sibling that runs the commands
// needing the FFmpeg libraries; ingest-ctl hands every command it does not know over to it, so
// that the light commands never load those libraries.
#include "command.h"
#include "routines.h"
#include "station.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <unistd.h>

// A function-local static is built on first use. Registrars in other source files can therefore
// push commands during static initialization in any order.
std::vector<CtlCommand>& CtlCommands()
{
    static std::vector<CtlCommand> commands;
    return commands;
}

void CtlError(const QString& text) { std::fprintf(stderr, "ingest-ctl: %s\n", text.toUtf8().constData()); }

// Flushed per line so scripts reading a pipe get each line at once.
void CtlPrint(const QString& line)
{
    std::fprintf(stdout, "%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

namespace {

// Linear search in registration order; when names repeat, the first command registered wins.
const CtlCommand* Find(const QString& name)
{
    for (const CtlCommand& c : CtlCommands())
        if (name == QLatin1String(c.name))
            return &c;
    return nullptr;
}

#ifndef INGEST_CTL_MEDIA
// The media commands' program: beside this one (build folder), or in the package's private folder
// (/usr/bin/ingest-ctl -> /usr/lib/ingest/ingest-ctl-media). Empty when neither exists.
QString MediaProgram()
{
    // The candidates are built by plain concatenation, so this expects ProgramDir() to end with a
    // separator.
    const QString dir = ProgramDir();
    // The first executable candidate wins. Its canonical path resolves symlinks and "..".
    for (const QString& candidate : {dir + QStringLiteral("ingest-ctl-media"), dir + QStringLiteral("../lib/ingest/ingest-ctl-media")})
        if (QFileInfo(candidate).isExecutable())
            return QFileInfo(candidate).canonicalFilePath();
    return QString();
}

// Runs the media program in this process's place with the same arguments; returns only when it
// cannot (exit status of a usage error, after reporting).
int HandOver(char* argv[])
{
    const QString program = MediaProgram();
    if (program.isEmpty()) {
        CtlError(QStringLiteral("unknown command \"%1\" (the media commands' program ingest-ctl-media is not "
                                "installed); see 'ingest-ctl --help'")
                     .arg(QString::fromLocal8Bit(argv[1])));
        return 2;
    }
    // execv replaces the process image, so output still in the stdout buffer would be lost without
    // this flush.
    std::fflush(stdout);
    const QByteArray path = program.toLocal8Bit();
    ::execv(path.constData(), argv);
    CtlError(QStringLiteral("cannot run %1: %2").arg(program, QString::fromLocal8Bit(std::strerror(errno))));
    return 1;
}

// The synopses of the media program's commands, one per line (empty when it is missing).
QStringList MediaSynopses()
{
    const QString program = MediaProgram();
    if (program.isEmpty())
        return {};
    QProcess p;
    p.start(program, {QStringLiteral("--synopses")});
    // Waits at most 10 seconds. On timeout or failure the list is empty and the usage text leaves
    // out the media commands.
    if (!p.waitForFinished(10000))
        return {};
    return QString::fromUtf8(p.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
}
#endif

void PrintUsage()
{
    std::vector<CtlCommand> commands = CtlCommands();
    // Sorts a copy by command name. In ingest-ctl the list is sorted again by synopsis once the
    // media synopses are merged in.
    std::sort(commands.begin(), commands.end(), [](const CtlCommand& a, const CtlCommand& b) { return qstrcmp(a.name, b.name) < 0; });
    CtlPrint(QStringLiteral("Usage: ingest-ctl COMMAND [ARGUMENTS]\n\n"
                            "Controls and inspects the recording engines of a station. The station is the\n"
                            "folder INGEST_HOME names; without it, the system station /var/lib/ingest when\n"
                            "installed in /usr/bin, else the programs' folder. INGEST_NAMESPACE separates\n"
                            "stations that share a computer.\n\nCommands:"));
    QStringList synopses;
    for (const CtlCommand& c : commands)
        synopses << QLatin1String(c.synopsis);
#ifndef INGEST_CTL_MEDIA
    synopses << MediaSynopses();
    synopses.sort();
#endif
    for (const QString& synopsis : synopses)
        CtlPrint(QStringLiteral("  ") + synopsis);
    CtlPrint(QStringLiteral("  help [COMMAND]\n  version\n\n"
                            "'ingest-ctl help COMMAND' describes one command."));
}

// Starts at index 2, skipping the program name and the command name.
bool HelpAsked(int argc, char* argv[])
{
    for (int i = 2; i < argc; ++i)
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0)
            return true;
    return false;
}

}  // namespace

int main(int argc, char* argv[])
{
    // A withoutApplication command runs here, before QCoreApplication exists, with its arguments
    // decoded from the local 8-bit encoding. A request for help still takes the full path below.
    if (argc > 1) {
        const CtlCommand* c = Find(QString::fromLocal8Bit(argv[1]));
        if (c && c->withoutApplication && !HelpAsked(argc, argv)) {
            QStringList args;
            for (int i = 2; i < argc; ++i)
                args << QString::fromLocal8Bit(argv[i]);
            return c->run(args);
        }
    }
    QCoreApplication app(argc, argv);
    FixNumberFormat();
    QStringList args = app.arguments().mid(1);
    // No command at all prints the usage and exits 2, like a usage error.
    if (args.isEmpty()) {
        PrintUsage();
        return 2;
    }
    const QString name = args.takeFirst();
#ifdef INGEST_CTL_MEDIA
    // The hidden "--synopses" is the query MediaSynopses sends. It prints in registration order,
    // unsorted.
    if (name == QLatin1String("--synopses")) {
        for (const CtlCommand& c : CtlCommands())
            CtlPrint(QLatin1String(c.synopsis));
        return 0;
    }
#endif
    if (name == QLatin1String("--help") || name == QLatin1String("-h") || name == QLatin1String("help")) {
        if (!args.isEmpty()) {
            const CtlCommand* c = Find(args.first());
#ifndef INGEST_CTL_MEDIA
            // Help for a command this program lacks is handed to ingest-ctl-media with the whole
            // argv, so that program answers "help NAME".
            if (!c)
                return HandOver(argv);
#endif
            if (!c) {
                CtlError(QStringLiteral("unknown command \"%1\"").arg(args.first()));
                return 2;
            }
            CtlPrint(QStringLiteral("Usage: ingest-ctl ") + QLatin1String(c->synopsis) + u'\n');
            CtlPrint(QLatin1String(c->help));
            return 0;
        }
        PrintUsage();
        return 0;
    }
    if (name == QLatin1String("version") || name == QLatin1String("--version")) {
        CtlPrint(QStringLiteral("ingest-ctl ") + BuildVersionText());
        return 0;
    }
    const CtlCommand* c = Find(name);
#ifndef INGEST_CTL_MEDIA
    // Any name this program does not know is handed over. Only ingest-ctl-media itself reports an
    // unknown command.
    if (!c)
        return HandOver(argv);
#endif
    if (!c) {
        CtlError(QStringLiteral("unknown command \"%1\"; see 'ingest-ctl --help'").arg(name));
        return 2;
    }
    // "--help" or "-h" anywhere after the command shows its help instead of running it.
    if (args.contains(QLatin1String("--help")) || args.contains(QLatin1String("-h"))) {
        CtlPrint(QStringLiteral("Usage: ingest-ctl ") + QLatin1String(c->synopsis) + u'\n');
        CtlPrint(QLatin1String(c->help));
        return 0;
    }
    return c->run(args);
}
