#pragma once
// One console per user and station: the first console holds a local socket "console-" + user id in
// the station's runtime folder (beside the mailboxes, reachable by the station's users only); a
// second start connects to it and hands its arguments over. Only the same user (or root) may
// hand over: the peer's credentials decide.
//
// The name is held through a lock file beside the socket, locked for the console's life: a socket
// left by a console that was killed is removed by the next one, never "busy" for ever. Packet:
// each argument in UTF-8 followed by a NUL, then one more NUL; the answer is one byte, '1' when
// the running console took the arguments, '0' when not.
//
// Interface thread only.

#include <QLocalServer>
#include <QObject>
#include <QStringList>
#include <functional>

class TSingleInstance : public QObject {
public:
    // The socket's path: runtime folder + "/console-" + user id.
    static QString ServerName();

    // Asks a running console to take the arguments. True when one runs and (with arguments) answered
    // '1'; without arguments a running console is enough. False when none answers in time.
    static bool HandOver(const QStringList& arguments, int timeoutMs = 3000);

    explicit TSingleInstance(QObject* parent = nullptr);
    ~TSingleInstance() override;

    // Becomes the console others hand over to. False when the name is held (another console
    // runs; this one then runs as a second console without a socket: HeldElsewhere()) or when
    // the runtime folder is refused (LastError() says why).
    bool Listen();
    bool HeldElsewhere() const { return FHeldElsewhere; }
    const QString& LastError() const { return FLastError; }
    // Hand-overs refused because the peer is another user.
    quint64 Refused() const { return FRefused; }
    bool Listening() const { return FServer.isListening(); }
    // Stops listening, so a restarted console is not turned away by this one.
    void Release();

    // What the console does with arguments handed over; true when it took them. Unset: it
    // does not act on them and answers '0', so the second start runs as a console of its own.
    std::function<bool(const QStringList& arguments)> OnArguments;

private:
    void Accept();

    QLocalServer FServer;
    int FLockFd = -1;  // locked while we hold the name
    bool FHeldElsewhere = false;
    QString FLastError;
    quint64 FRefused = 0;
};

// Starts the console program again with the given arguments after this one has stopped
// listening, so the new console becomes the first one. Returns its process id, or -1.
qint64 StartConsoleAgain(TSingleInstance& instance, const QString& program, const QStringList& arguments);
