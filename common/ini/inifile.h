#pragma once
// An INI file held in memory: read whole when opened, changed in memory, written back whole by
// an explicit UpdateFile(). Section and key names match without regard to case; the file order
// of sections and keys is kept; new keys are appended to their section.
//
// Reading never fails: a missing or unreadable file reads as empty, malformed lines are kept
// as they stand but hold no value, invalid UTF-8 is replaced. Saving is atomic: the text goes to a
// temporary file beside the target, is flushed to disk, then renamed over it, so a crash or a
// full disk leaves either the old file or the new one, never half of one.
//
// Not thread-safe: one owner thread per object.

#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

class IniFile {
public:
    IniFile() = default;
    // Opens (reads) the file at a native path. A missing file gives an empty object that
    // UpdateFile() will create.
    explicit IniFile(const QString& fileName);

    const QString& FileName() const { return FFileName; }
    // Reads the file again, dropping unsaved changes.
    void Reload();
    // Replaces the content by the given text (as if it were the file).
    void SetText(const QString& text);
    // The whole file as it would be written: as text, and as the bytes saved (byte-order mark minded).
    QString Text() const;
    QByteArray Bytes() const;

    QString ReadString(const QString& section, const QString& key, const QString& def) const;
    // Decimal, or hexadecimal with "0x" or "$"; anything else (or out of 32-bit range) gives def.
    int ReadInteger(const QString& section, const QString& key, int def) const;
    qint64 ReadInt64(const QString& section, const QString& key, qint64 def) const;
    // An integer (true when not zero), or "true"/"false"; anything else gives def.
    bool ReadBool(const QString& section, const QString& key, bool def) const;
    // A real written with "." whatever the locale; anything else gives def.
    double ReadFloat(const QString& section, const QString& key, double def) const;

    void WriteString(const QString& section, const QString& key, const QString& value);
    void WriteInteger(const QString& section, const QString& key, qint64 value);
    void WriteBool(const QString& section, const QString& key, bool value);  // "1" / "0"
    void WriteFloat(const QString& section, const QString& key, double value);

    bool SectionExists(const QString& section) const;
    bool ValueExists(const QString& section, const QString& key) const;
    void EraseSection(const QString& section);
    void DeleteKey(const QString& section, const QString& key);
    // Section names in file order.
    QStringList ReadSections() const;
    // Key names of a section in file order.
    QStringList ReadSection(const QString& section) const;
    // "key=value" lines of a section in file order.
    QStringList ReadSectionValues(const QString& section) const;

    // Whether the file is written with a UTF-8 byte-order mark. A file read with one keeps it.
    void SetWriteBom(bool bom) { FWriteBom = bom; }
    bool WriteBom() const { return FWriteBom; }
    // Line ending used on save: CRLF when the file was read with CRLF lines, else LF.
    void SetCrLf(bool crlf) { FCrLf = crlf; }

    // Writes the whole file atomically. Returns false and sets LastError() on failure, in which
    // case the file on disk is unchanged.
    bool UpdateFile();
    const QString& LastError() const { return FLastError; }

private:
    struct Line {
        QString key;    // empty for a line that holds no value (comment, malformed)
        QString value;  // the value, or the whole raw line when key is empty
    };
    struct Section {
        QString name;
        std::vector<Line> lines;
    };

    Section* FindSection(const QString& name);
    const Section* FindSection(const QString& name) const;
    const Line* FindLine(const QString& section, const QString& key) const;
    void Parse(const QByteArray& bytes);

    QString FFileName;
    std::vector<Line> FPreamble;  // lines before the first section, kept as they stand
    std::vector<Section> FSections;
    bool FWriteBom = false;
    bool FCrLf = false;
    QString FLastError;
};

// Real number text with "." as decimal separator, shortest form that reads back the same value
// to 15 significant digits ("0.5", "12", "1.25E-5").
QString FloatToText(double value);
// Parses a real written with "."; nullopt when the text is not a number.
std::optional<double> TextToFloat(const QString& text);
// Parses a 64-bit integer, decimal or hexadecimal ("0x", "$"); nullopt otherwise.
std::optional<qint64> TextToInt64(const QString& text);
// Writes bytes to a file atomically: a temporary file beside it, flushed to disk, renamed over
// it. False with the reason in *error (when given) on failure; the old file then stays.
bool WriteFileAtomic(const QString& fileName, const QByteArray& bytes, QString* error = nullptr);
