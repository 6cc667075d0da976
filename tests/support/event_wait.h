#pragma once
// An event loop for tests of Qt objects that live on the test's thread (sockets, timers).

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <functional>

// Creates the process's QCoreApplication when there is none yet.
inline void EnsureCoreApp()
{
    if (QCoreApplication::instance())
        return;
    static int argc = 1;
    static char name[] = "tests";
    static char* argv[] = {name, nullptr};
    new QCoreApplication(argc, argv);
}

// Runs the event loop until cond() holds; false when it still does not after timeoutMs (a bound
// for a hang, never a measure of speed).
inline bool WaitUntil(const std::function<bool()>& cond, int timeoutMs = 20000)
{
    EnsureCoreApp();
    const QDeadlineTimer deadline(timeoutMs);
    while (!cond()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    return true;
}
