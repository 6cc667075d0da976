#pragma once
// The per-user store of a program instance (window placement, style, passwords): one key
// "Software\Kelo\" + program name + first command-line argument, kept as one INI file per key
// under $XDG_CONFIG_HOME/ingest/ (default ~/.config/ingest/).
//
// Like the registry it stands in for, the store is live: every read looks at the file as it
// is now and every write goes to the file at once (atomically, whole). Value names match
// without regard to case. Any text survives a round trip: characters an INI line would lose
// (line breaks, outer blanks, "=" in names...) are kept as "%" + four hex digits.
//
// Not thread-safe: one owner thread per object.

#include <QString>

class TRegistryStore {
public:
    // "Software\Kelo\" + programName + argument.
    static QString ProgramKey(const QString& programName, const QString& argument);
    // The key of the running program: its file name without extension + its first argument
    // (empty without one). Needs a QCoreApplication.
    static QString ThisProgramKey();
    // The INI file that holds `key`, from XDG_CONFIG_HOME as it is now.
    static QString FileNameFor(const QString& key);

    explicit TRegistryStore(const QString& key);

    const QString& Key() const { return FKey; }
    const QString& FileName() const { return FFileName; }

    // The stored value when it exists (and, for integers and Booleans, reads as one), else def.
    QString RegReadString(const QString& name, const QString& def) const;
    int RegReadInteger(const QString& name, int def) const;
    bool RegReadBool(const QString& name, bool def) const;
    bool ValueExists(const QString& name) const;

    // False when the file cannot be written (LastError() says why); the old file then stays.
    bool RegWriteString(const QString& name, const QString& value);
    bool RegWriteInteger(const QString& name, int value);
    bool RegWriteBool(const QString& name, bool value);
    const QString& LastError() const { return FLastError; }

private:
    bool Write(const QString& name, const QString& text);

    QString FKey;
    QString FFileName;
    QString FLastError;
};
