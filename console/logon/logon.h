#pragma once
// Network logons of the console: every row of section "Login" of TConfig.ini is mounted for the
// user in the background when the main window shows, so that paths "\\SERVER\share\..." (NativePath) reach the
// share's folder for the console and the engines alike.

#include "config.h"

#include <QString>
#include <functional>
#include <memory>

class QWidget;

// Connects one network path for the user. Implementations: GIO's SMB mount (below); tests inject
// their own.
class TShareConnector {
public:
    virtual ~TShareConnector() = default;
    // True when the share of path is mounted (or already was); error receives the reason.
    virtual bool Connect(const QString& path, const QString& user, const QString& password, QString& error) = 0;
};

// Mounts "\\SERVER\share" as smb://SERVER/share with "gio mount", answering its questions for the
// user (a "DOMAIN\user" name gives the domain), the password on standard input, never on the
// command line. Waits at most timeoutMs for one share.
class TGioShareConnector : public TShareConnector {
public:
    explicit TGioShareConnector(int timeoutMs = 20000) : FTimeoutMs(timeoutMs) {}
    bool Connect(const QString& path, const QString& user, const QString& password, QString& error) override;

    // "smb://SERVER/share/" for a network path; empty for anything else.
    static QString ShareUrl(const QString& path);

private:
    int FTimeoutMs;
};

// Connects every entry in order: the password is decrypted with this computer's key
// (DecryptString); a failure reports "can not login to path : " + path and the next entry is
// still tried. Returns the number of entries connected.
int LoginToPaths(const TConfigLogin& login, TShareConnector& connector,
                 const std::function<void(const QString& message, const QString& detail)>& report);

// The main window's hook. Returns at once: the entries of config are connected on a worker thread
// (an unreachable server holds up nothing); each failure goes to the log output, and all of them
// together to one box that does not wait. `finished` (optional) runs on the interface thread when
// every entry was tried. connector null: GIO's; a given one must outlive the work.
void LoginToPaths(QWidget* parent, const TConsoleConfig& config, TShareConnector* connector = nullptr, std::function<void()> finished = {});
