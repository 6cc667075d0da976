#include "goto_time.h"

#include "station.h"
#include "timeindex.h"

#include <QComboBox>
#include <QDateTimeEdit>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace {

QString Moment(qint64 ms, int offsetSec) { return QString::fromLatin1(FormatTimeIndexTime(ms, offsetSec)).replace(u'T', u' '); }

}  // namespace

TPlayerTimeTarget FindPlayerTime(int channel, const QString& recLogFN, qint64 ms)
{
    TPlayerTimeTarget target;
    std::vector<TTimeIndexFile> indexes = ReadChannelIndexes(AppDir(), channel);
    // The index of the list the player chains through goes first.
    const QString preferred = TimeIndexFileName(recLogFN);
    std::stable_partition(indexes.begin(), indexes.end(),
                          [&](const TTimeIndexFile& f) { return !recLogFN.isEmpty() && QFileInfo(f.FileName).fileName() == preferred; });
    const QString channelName = QStringLiteral("Ch%1").arg(channel);
    int offsetSec = 0;
    bool any = false;
    qint64 stopped = -1, resumed = -1;  // the gap around the moment, over every index
    for (const TTimeIndexFile& f : indexes) {
        const std::vector<TTimeIndexEntry>& entries = f.Index.Entries;
        if (entries.empty())
            continue;
        any = true;
        const TTimeIndexMatch m = FindInIndex(entries, ms);
        if (m.Found) {
            const TTimeIndexEntry& e = entries[size_t(m.Entry)];
            target.Path = e.Path;
            target.OffsetMs = m.OffsetMs;
            QString list = QFileInfo(f.FileName).fileName();
            list.chop(int(qstrlen(".index")));
            target.RecLogFN = list + QStringLiteral(".log");
            return target;
        }
        offsetSec = entries.front().UtcOffsetSec;
        if (m.Before >= 0)
            stopped = std::max(stopped, entries[size_t(m.Before)].EndMs());
        if (m.After >= 0)
            resumed = resumed < 0 ? entries[size_t(m.After)].StartMs : std::min(resumed, entries[size_t(m.After)].StartMs);
    }
    const QString at = Moment(ms, offsetSec);
    if (!any)
        target.Error = QStringLiteral("%1 has no finished recording to go to.").arg(channelName);
    else if (stopped >= 0 && resumed >= 0)
        target.Error = QStringLiteral("%1 recorded nothing at %2: the recordings stop at %3 and start again at %4.")
                           .arg(channelName, at, Moment(stopped, offsetSec), Moment(resumed, offsetSec));
    else if (resumed >= 0)
        target.Error = QStringLiteral("%1 recorded nothing at %2: the recordings start at %3.").arg(channelName, at, Moment(resumed, offsetSec));
    else
        target.Error =
            QStringLiteral("%1 recorded nothing at %2: the finished recordings end at %3.").arg(channelName, at, Moment(stopped, offsetSec));
    return target;
}

TfGoToTime::TfGoToTime(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("fGoToTime"));
    setWindowTitle(QStringLiteral("Go to time"));
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    cbChannel = new QComboBox(this);
    cbChannel->setObjectName(QStringLiteral("cbChannel"));
    deTime = new QDateTimeEdit(this);
    deTime->setObjectName(QStringLiteral("deTime"));
    deTime->setDisplayFormat(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
    deTime->setCalendarPopup(true);
    form->addRow(QStringLiteral("Channel:"), cbChannel);
    form->addRow(QStringLiteral("Time:"), deTime);
    layout->addLayout(form);
    lHint = new QLabel(QStringLiteral("The player plays the channel's recording from this moment on."), this);
    lHint->setWordWrap(true);
    layout->addWidget(lHint);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

void TfGoToTime::Init(const QStringList& channels, const QString& current, const QDateTime& at)
{
    cbChannel->clear();
    cbChannel->addItems(channels);
    cbChannel->setCurrentIndex(std::max(0, int(channels.indexOf(current))));
    deTime->setDateTime(at);
}

QString TfGoToTime::Channel() const { return cbChannel->currentText(); }

QDateTime TfGoToTime::Moment() const { return deTime->dateTime(); }
