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
    // Writes the station key file (station.key, mode 0640) with a key: by default the fixed
    // test key, which every test station shares, so stations of one test talk to each other.
    void WriteKey(const QByteArray& hex = kTestKeyHex) const;

    static constexpr const char* kTestKeyHex = "00112233445566778899aabbccddeeff0f1e2d3c4b5a69788796a5b4c3d2e1f0";

private:
    QTemporaryDir FDir;
    QString FNamespace;
    QByteArray FOldHome, FOldNamespace;
    bool FHadHome, FHadNamespace;
};

// Folder of the built programs (Recorder, ingest-ctl, test helpers).
QString TestBinDir();
