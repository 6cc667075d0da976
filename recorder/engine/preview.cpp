// Live preview, the status datagram, the audio monitor and the channel password store.
#include "dmrec.h"

#include "inifile.h"
#include "station.h"

void TDMRec::InitPreview()
{
    InitPVWEncoder(QString::number(PGMHWND), QString::number(PGMWidth) + u',' + QString::number(PGMHeigth));
}

void TDMRec::InitPVWEncoder(const QString& APGM, const QString& MoreParam)
{
    if (!FFMpeg_PVW)
        return;
    const auto handle = TextToInt64(APGM);
    if (!handle)
        return;
    PGMHWND = *handle;
    QString rest = MoreParam;
    const qsizetype comma = rest.indexOf(u',');
    bool okW = false, okH = false;
    const int w = (comma < 0 ? rest : rest.left(comma)).trimmed().toInt(&okW);
    const int h = (comma < 0 ? QString() : rest.mid(comma + 1)).trimmed().toInt(&okH);
    PGMWidth = okW ? w : 90;
    PGMHeigth = okH ? h : 72;
    if (PGMHWND != 0) {
        PVWCounter = Tag + 2;
    } else {
        PVWEncoder.Stop(true);
        PVWEncoder.ClearTasks();
    }
}

void TDMRec::PreviewTick()
{
    // The preview encoder arrives with the picture service.
    if (PGMHWND == 0)
        return;
    if (PVWCounter >= 2)
        --PVWCounter;
    else
        PVWCounter = 0;
}

bool TDMRec::ActivateStatusSender() { return false; }

void TDMRec::SendStatusDatagram() {}

void TDMRec::SetAudioMonitor(bool) {}

QString TDMRec::GetUserPas() const { return QString(); }

void TDMRec::SetUserPas(const QString&) {}
