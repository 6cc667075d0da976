#pragma once
// ingest-ctl subcommands. Each cmd_<name>.cpp registers its commands with INGEST_CTL_COMMAND;
// a cmd_<name>.cmake beside it (optional) links the libraries it needs:
//     target_link_libraries(ingest-ctl PRIVATE ingest_mailslot)
//
// The light commands (CMakeLists.txt lists their files) are built into ingest-ctl, which loads no
// media library; every other command goes into the sibling program ingest-ctl-media, to which
// ingest-ctl hands it over.
//
// A command returns the process exit code: 0 success, 1 a negative answer or a failure it
// reported on standard error, 2 a usage error.

#include <QStringList>
#include <vector>

struct CtlCommand {
    const char* name;                     // "send"
    const char* synopsis;                 // "send [--pc COMPUTER] NAME TEXT"
    const char* help;                     // a paragraph for "ingest-ctl help send"
    int (*run)(const QStringList& args);  // the arguments after the command name
    // Runs without a QCoreApplication (no event loop, C locale): the quickest start, for the
    // commands monitoring scripts call every second.
    bool withoutApplication = false;
};

std::vector<CtlCommand>& CtlCommands();

struct CtlRegistrar {
    explicit CtlRegistrar(const CtlCommand& c) { CtlCommands().push_back(c); }
};

#define INGEST_CTL_CONCAT2(a, b) a##b
#define INGEST_CTL_CONCAT(a, b) INGEST_CTL_CONCAT2(a, b)
#define INGEST_CTL_COMMAND(...)                                                                                                                      \
    static const CtlRegistrar INGEST_CTL_CONCAT(ctlRegistrar, __LINE__)                                                                              \
    {                                                                                                                                                \
        CtlCommand { __VA_ARGS__ }                                                                                                                   \
    }

// Writes "ingest-ctl: " + text to standard error.
void CtlError(const QString& text);
// Standard output as UTF-8 text, flushed per line.
void CtlPrint(const QString& line);
