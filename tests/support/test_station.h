#pragma once
// A station folder of its own for one test: a temporary INGEST_HOME with Channels/ and Logs/,
// and a unique INGEST_NAMESPACE, so that test cases never see each other's files, mailboxes or
// shared memory. Child processes started by the test inherit both variables.

#include <QString>
#include <QTemporaryDir>
#include <ostream>

// Readable QString values in test failure messages.
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

class TestStation {
public:
    TestStation();
    ~TestStation();
    TestStation(const TestStation&) = delete;
    TestStation& operator=(const TestStation&) = delete;

    // Native folder with a trailing "/".
    QString Dir() const { return FDir.path() + QStringLiteral("/"); }
    QString Namespace() const { return FNamespace; }
    // Writes a file (relative to the station folder) with the given bytes.
    void WriteFile(const QString& relative, const QByteArray& bytes) const;

private:
    QTemporaryDir FDir;
    QString FNamespace;
    QByteArray FOldHome, FOldNamespace;
    bool FHadHome, FHadNamespace;
};

// Folder of the built programs (Recorder, ingest-ctl, test helpers).
QString TestBinDir();
