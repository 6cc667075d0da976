// ingest-ctl: the operators' and scripts' tool for a station's engines.
#include "command.h"
#include "routines.h"

#include <QCoreApplication>
#include <algorithm>
#include <cstdio>

std::vector<CtlCommand>& CtlCommands()
{
    static std::vector<CtlCommand> commands;
    return commands;
}

void CtlError(const QString& text)
{
    std::fprintf(stderr, "ingest-ctl: %s\n", text.toUtf8().constData());
}

void CtlPrint(const QString& line)
{
    std::fprintf(stdout, "%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

namespace {

const CtlCommand* Find(const QString& name)
{
    for (const CtlCommand& c : CtlCommands())
        if (name == QLatin1String(c.name))
            return &c;
    return nullptr;
}

void PrintUsage()
{
    std::vector<CtlCommand> commands = CtlCommands();
    std::sort(commands.begin(), commands.end(),
              [](const CtlCommand& a, const CtlCommand& b) { return qstrcmp(a.name, b.name) < 0; });
    CtlPrint(QStringLiteral("Usage: ingest-ctl COMMAND [ARGUMENTS]\n\n"
                            "Controls and inspects the recording engines of a station. The station is the\n"
                            "folder INGEST_HOME names (default: the programs' folder); INGEST_NAMESPACE\n"
                            "separates stations that share a computer.\n\nCommands:"));
    for (const CtlCommand& c : commands)
        CtlPrint(QStringLiteral("  ") + QLatin1String(c.synopsis));
    CtlPrint(QStringLiteral("  help [COMMAND]\n  version\n\n"
                            "'ingest-ctl help COMMAND' describes one command."));
}

}  // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    FixNumberFormat();
    QStringList args = app.arguments().mid(1);
    if (args.isEmpty()) {
        PrintUsage();
        return 2;
    }
    const QString name = args.takeFirst();
    if (name == QLatin1String("--help") || name == QLatin1String("-h") || name == QLatin1String("help")) {
        if (!args.isEmpty()) {
            const CtlCommand* c = Find(args.first());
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
    if (!c) {
        CtlError(QStringLiteral("unknown command \"%1\"; see 'ingest-ctl --help'").arg(name));
        return 2;
    }
    if (args.contains(QLatin1String("--help")) || args.contains(QLatin1String("-h"))) {
        CtlPrint(QStringLiteral("Usage: ingest-ctl ") + QLatin1String(c->synopsis) + u'\n');
        CtlPrint(QLatin1String(c->help));
        return 0;
    }
    return c->run(args);
}
