#pragma once
// A program of the build run as another process, driven line by line over its standard input
// and output. Time-outs only bound a hang.

#include "test_station.h"

#include <QProcess>
#include <QString>
#include <QStringList>

class HelperProcess {
public:
    explicit HelperProcess(const QString& program, const QStringList& args)
    {
        FProcess.setProgram(TestBinDir() + program);
        FProcess.setArguments(args);
        FProcess.start();
        FStarted = FProcess.waitForStarted(30000);
    }
    // Ends the process the way it ends on its own (end of input), so that it closes what it
    // holds; kills it only when that does not end it.
    ~HelperProcess()
    {
        if (FProcess.state() == QProcess::NotRunning)
            return;
        FProcess.closeWriteChannel();
        if (!FProcess.waitForFinished(10000)) {
            FProcess.kill();
            FProcess.waitForFinished(30000);
        }
    }
    HelperProcess(const HelperProcess&) = delete;
    HelperProcess& operator=(const HelperProcess&) = delete;

    bool Started() const { return FStarted; }
    // The next line of standard output without its line break; empty after 30 s or at the end.
    QString Line()
    {
        while (!FProcess.canReadLine()) {
            if (!FProcess.waitForReadyRead(30000))
                break;
        }
        return QString::fromUtf8(FProcess.readLine()).trimmed();
    }
    // Sends one command line and returns the answer line.
    QString Ask(const QString& command)
    {
        FProcess.write(command.toUtf8() + '\n');
        return Line();
    }
    // Closes standard input and waits for the end; returns the exit code (-1 on a hang or crash).
    int Finish()
    {
        FProcess.closeWriteChannel();
        if (!FProcess.waitForFinished(30000) || FProcess.exitStatus() != QProcess::NormalExit)
            return -1;
        return FProcess.exitCode();
    }
    QProcess& Process() { return FProcess; }

private:
    QProcess FProcess;
    bool FStarted = false;
};
