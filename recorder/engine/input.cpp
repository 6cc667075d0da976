// The input as the main thread runs it: opening, reopening with back-off, and its reports. The
// input stage (input_stage.cpp) does the work on the input thread.
#include "dmrec.h"

#include "formats.h"
#include "routines.h"
#include "station.h"

#include <algorithm>

bool TDMRec::OpenInput()
{
    FInput.InEncoder.Stop(true);
    FInput.InEncoder.ClearTasks();
    FInput.PauseInput = false;
    FMonitor.VideoFreezed = false;
    ClearBuffers();
    bool ok = true;
    switch (Profile.InputType) {
    case InputFile: ok = PrepareInEncoder(OpenFileInput()); break;
    case InputURL: ok = PrepareInEncoder(OpenURLInput()); break;
    case InputCard: ok = OpenDecklinkInput(); break;
    default: break;  // nothing to open; the engine still runs and answers
    }
    FTimer.start();
    if (!ok) {
        // Network streams and capture cards come back: they are tried again with back-off.
        if (Profile.InputType == InputURL || Profile.InputType == InputCard)
            FReopenTimer.start(FReopenDelayMs);
        return false;
    }
    InputOpened();
    return true;
}

void TDMRec::InputOpened()
{
    FInputOpen = Profile.InputType == InputFile || Profile.InputType == InputURL || Profile.InputType == InputCard;
    FInputFailed = false;
    FInputError.clear();
    FReportedOpenError.clear();
    FReopenDelayMs = 1000;
    Report(true, MsgGeneral, TReportWord::Openned, Profile.Title, TimeStamp());
    if (!FDiskScanned) {
        FDiskScanned = true;
        ScanDisk();
    }
}

void TDMRec::InputFailure(const QString& reason)
{
    FInputOpen = false;
    FInputFailed = true;
    if (reason != FInputError)
        Report(true, MsgError, TReportWord::Error, reason, TimeStamp());
    FInputError = reason;
}

int TDMRec::OpenFileInput()
{
    const QString options = QStringLiteral("-re  -ss %1 -ac 2").arg(Tag * 50);
    return FInput.InEncoder.AddTask(NativePath(Profile.FileName).toStdString(), options.toStdString());
}

int TDMRec::OpenURLInput()
{
    // A network input that goes silent must end (and be opened again) rather than wait forever.
    FInput.InEncoder.SetReadTimeout(5000);
    QString options = QStringLiteral("-re ");
    if (AnalyzeDuration > 0)
        options += QStringLiteral(" -analyzeduration ") + QString::number(AnalyzeDuration);
    const int index = FInput.InEncoder.AddTask(Profile.URL.toStdString(), options.toStdString());
    if (index >= 0) {
        const auto info = FInput.InEncoder.GetInputInfo(index, 0);
        if (info.streams.empty()) {
            LastErrorMessage = QStringLiteral("Need more time to analyze input!");
            ReportOpenError(LastErrorMessage);
        }
    }
    return index;
}

bool TDMRec::PrepareInEncoder(int LIndex)
{
    if (LIndex >= 0) {
        FInput.TakeStreams(FInput.InEncoder.GetInputInfo(LIndex, 0), Profile.InputType == InputFile, PVWScale);
        if (FInput.StartDecoding(LIndex)) {
            FInputFailed = false;
            return true;
        }
        FInput.InEncoder.RemoveTask(LIndex);
    }
    LastErrorMessage = QString::fromStdString(FInput.InEncoder.LastError());
    ReportOpenError(LastErrorMessage);
    return false;
}

// An input that keeps failing to open (a network stream that is away) is reported once per
// changed reason, not at every attempt of the back-off.
void TDMRec::ReportOpenError(const QString& error)
{
    if (error == FReportedOpenError)
        return;
    FReportedOpenError = error;
    Report(true, MsgError, TReportWord::Error, error);
}

bool TDMRec::OpenDecklinkInput()
{
    if (FFMpeg_PVW)
        PGMHWND = 0;  // the engine paints the preview itself, not the card
    const QString error = FInput.OpenCard(Profile, quint64(PGMHWND), PVWScale);
    if (!error.isEmpty()) {
        InputFailure(error);
        return false;
    }
    // A warning of a start that went on (no preview painting) is reported as before.
    const QString warning = FInput.CardWarning();
    if (!warning.isEmpty())
        Report(false, MsgError, TReportWord::Error, warning, {}, QStringLiteral("1"));
    return true;
}

// Main thread: the running card reported a fault (removed, or a later warning).
void TDMRec::CardLost(const QString& status)
{
    if (FShuttingDown || !FInput.HasCard())
        return;
    if (!status.startsWith(QLatin1String("Capture card removed"))) {
        // Per-frame notes (a dropped frame, a short audio packet) amend the error line.
        Report(false, MsgError, TReportWord::Error, status, {}, QStringLiteral("1"));
        return;
    }
    FInput.CloseCard();
    InputFailure(status);
    FReopenTimer.start(FReopenDelayMs);
}

void TDMRec::ClearBuffers() { FInput.ClearBuffers(BufferSize); }

void TDMRec::InputEnded(const QString& error)
{
    if (Profile.InputType != InputURL)
        return;  // a file input ends for good
    FInputFailed = true;
    FInputOpen = false;
    FInputError = error.isEmpty() ? QStringLiteral("the input stream ended") : error;
    Report(true, MsgError, TReportWord::Error, FInputError);
    FReopenTimer.start(FReopenDelayMs);
}

void TDMRec::ReopenInput()
{
    if (FShuttingDown)
        return;
    // Reopen into the same rings, so time-shift and recording carry on.
    bool ok = false;
    if (Profile.InputType == InputCard) {
        ok = OpenDecklinkInput();
    } else {
        FInput.InEncoder.Stop(true);
        FInput.InEncoder.ClearTasks();
        const int index = OpenURLInput();
        ok = index >= 0 && PrepareInEncoder(index);
        if (index < 0)
            ReportOpenError(QString::fromStdString(FInput.InEncoder.LastError()));  // a changed reason
    }
    if (ok) {
        InputOpened();
        return;
    }
    FReopenDelayMs = std::min(FReopenDelayMs * 2, 30000);
    FReopenTimer.start(FReopenDelayMs);
}
