#pragma once
// Helpers for the mailbox tests: the Qt event loop, and the peer programs.

#include <QProcess>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>

// The process's QCoreApplication (created on first use).
void EnsureApp();
// Runs the event loop until cond() holds; false after timeoutMs (a bound on hangs only).
bool WaitFor(const std::function<bool()>& cond, int timeoutMs = 30000);

// A UDP socket bound to a free port on 127.0.0.1 (the caller closes it), and its port.
int BindLoopbackUdp(uint16_t& port);
// A UDP port on loopback that was free a moment ago.
uint16_t FreeUdpPort();

struct RunResult {
    int exitCode = -1;
    QString out, err;
};
// Runs a built program (from the bin folder) to its end.
RunResult RunProgram(const QString& program, const QStringList& args, int timeoutMs = 60000);
RunResult Ctl(const QStringList& args);

// Starts a program and waits until its standard error (or output) shows marker.
bool StartAndWait(QProcess& p, const QString& program, const QStringList& args, const QString& marker, bool onStdErr = true);
