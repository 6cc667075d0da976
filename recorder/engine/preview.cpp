// Live preview, the status datagram, the audio monitor and the channel password store.
#include "dmrec.h"

#include "formats.h"
#include "registry.h"
#include "station.h"
#include "timecode.h"
#include "udpstatus.h"

void TDMRec::InitPreview() { ShowPreview(QString::number(PGMHWND), QString::number(PGMWidth) + u',' + QString::number(PGMHeigth)); }

void TDMRec::ShowPreview(const QString& APGM, const QString& MoreParam)
{
    if (!FFMpeg_PVW)
        return;  // the capture card paints the panel itself
    const auto handle = TextToInt64(APGM);
    if (!handle)
        return;  // a malformed handle drops the message
    PGMHWND = *handle;
    const qsizetype comma = MoreParam.indexOf(u',');
    bool okW = false, okH = false;
    const int w = (comma < 0 ? MoreParam : MoreParam.left(comma)).trimmed().toInt(&okW);
    const int h = (comma < 0 ? QString() : MoreParam.mid(comma + 1)).trimmed().toInt(&okH);
    PGMWidth = okW ? w : 90;
    PGMHeigth = okH ? h : 72;
    FMonitor.ShowPreview(PGMHWND, PGMWidth, PGMHeigth);
}

void TDMRec::PreviewTick()
{
    TPreviewLook look;
    look.filters = Profile.Filters;
    look.context.FiltersEnable = FiltersEnable;
    look.context.OverlayTC = OverlayTC;
    look.context.VideoFrameCount = FRecording.VideoFrames();
    look.timecode = OverlayTCEnable && OverlayTCMode == 0 && FRecording.State() == TCaptureState::Recording;
    FMonitor.PreviewTick(look);
}

bool TDMRec::ActivateStatusSender() { return FStatusSender.Activate(UDPGroup, UDPPort); }

void TDMRec::SendStatusDatagram()
{
    if (!FStatusSender.Active())
        return;
    FStatusSender.Send(UDPStatus(int(FRecording.State()), FramesToTimecode(FRecording.VideoFrames(), FInput.Geometry().FrameRate),
                                 FileNamePart(FRecording.CurrentFileName())));
}

void TDMRec::SetAudioMonitor(bool on)
{
    if (Profile.InputType == InputCard)
        return;  // a capture card's sound is monitored at the card
    if (!on) {
        FMonitor.StopAudioMonitor();
        Memo.Add(QStringLiteral("audio monitor off"));
        return;
    }
    if (FMonitor.AudioMonitorRunning() || FInput.Geometry().AudioChannels <= 0 || FInput.Geometry().AudioSampleRate <= 0)
        return;
    const QByteArray device = qEnvironmentVariableIsSet("INGEST_AUDIO_DEVICE") ? qgetenv("INGEST_AUDIO_DEVICE") : QByteArray("default");
    std::string error;
    if (FMonitor.StartAudioMonitor(device.toStdString(), &error))
        Memo.Add(QStringLiteral("audio monitor playing on ") + QString::fromUtf8(device));
    else
        Memo.Add(QStringLiteral("no audio monitor: ") + QString::fromStdString(error));  // never a failure
}

QString TDMRec::GetUserPas() const
{
    return TRegistryStore(TRegistryStore::ThisProgramKey()).RegReadString(QStringLiteral("Channel") + QString::number(Tag), QString());
}

void TDMRec::SetUserPas(const QString& value)
{
    TRegistryStore store(TRegistryStore::ThisProgramKey());
    if (!store.RegWriteString(QStringLiteral("Channel") + QString::number(Tag), value))
        Report(true, MsgError, TReportWord::Error, store.LastError());
}
