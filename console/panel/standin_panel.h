#pragma once
// A plain channel panel that drives no engine: it shows its channel and keeps what it is asked
// to do. The console uses it until the real panel is registered; tests and the benchmark use it
// to drive the main window without engines.

#include "channel_panel.h"

#include <QStringList>

class QLabel;

class TStandInPanel : public TChannelPanel {
public:
    explicit TStandInPanel(QWidget* parent = nullptr);

    void Init(const TConsoleConfig& config) override;
    void SendMessage(const QString& text) override;
    int CaptureState() const override { return FCaptureState; }
    int TimeShiftPosition() const override { return FTimeShift; }
    void ClickStart() override;
    void SwitchToNextFile() override;
    void SendStopClose() override;
    bool EngineRunning() const override { return false; }
    void StopClose() override;
    void PVW(bool show) override { FPreview = show; }
    void BorderLess(bool on) override { FBorderLess = on; }
    void SelectMe(bool select) override;
    void ShowSettings(bool admin) override;
    void ShowStatistics() override;
    QString MailboxName() const override { return Name(); }
    QString RecLogFN() const override { return FRecLogFN; }

    // What happened, for tests.
    bool Initialised() const { return FInitialised; }
    bool Closed() const { return FClosed; }
    bool Preview() const { return FPreview; }
    bool IsBorderLess() const { return FBorderLess; }
    bool Selected() const { return FSelected; }
    const QStringList& Sent() const { return FSent; }
    QStringList& Calls() { return FCalls; }
    void SetCaptureState(int state);
    void SetTimeShiftPosition(int position) { FTimeShift = position; }
    void SetRecLogFN(const QString& name) { FRecLogFN = name; }
    // Raises the panel's OnLog as an engine message would.
    void RaiseLog(bool newLog, int logType, const QString& fileName, const QString& timeCode, const QString& duration)
    {
        Log(newLog, logType, fileName, timeCode, duration);
    }
    // The panel's content area (meters and pictures of benchmarks go here).
    QWidget* Body() const { return FBody; }

private:
    void ShowState();

    QLabel* FTitle;
    QLabel* FState;
    QWidget* FBody;
    int FCaptureState = 0;
    int FTimeShift = 0;
    bool FInitialised = false;
    bool FClosed = false;
    bool FPreview = true;
    bool FBorderLess = false;
    bool FSelected = false;
    QString FRecLogFN;
    QStringList FSent;
    QStringList FCalls;
};
