// The input as the face sees it: what to open, and what follows its opening. The input stage
// (input_stage.cpp) opens, reopens with back-off and reports its failures.
#include "dmrec.h"

bool TDMRec::OpenInput()
{
    if (Profile.InputType == InputCard && FFMpeg_PVW)
        PGMHWND = 0;  // the engine paints the preview itself, not the card
    FMonitor.ResetFrozen();
    TInputSource source;
    source.type = TInputType(Profile.InputType);
    source.fileName = Profile.FileName;
    source.url = Profile.URL;
    source.deckCard = Profile.DeckCard;
    source.deckFormat = Profile.DeckFormat;
    source.deckPixelFormat = Profile.DeckPixelFormat;
    source.deckAudio = Profile.DeckAudio;
    source.fileOffsetSeconds = qint64(Tag) * 50;
    source.analyzeDuration = AnalyzeDuration;
    source.pvwScale = PVWScale;
    source.paintHandle = quint64(PGMHWND);
    const bool ok = FInput.Open(source);
    FTimer.start();
    return ok;
}

// Main thread, each time the input opens (at start-up and after a reopen).
void TDMRec::InputOpened()
{
    Report(true, MsgGeneral, TReportWord::Openned, Profile.Title, TimeStamp());
    if (!FDiskScanned) {
        FDiskScanned = true;
        ScanDisk();
    }
}
