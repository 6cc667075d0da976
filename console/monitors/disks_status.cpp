#include "disks_status.h"

#include "messages.h"
#include "station.h"

#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <atomic>
#include <mutex>
#include <sys/statvfs.h>
#include <thread>

// What the interface thread and one drive's worker share.
struct TDiskQuery {
    std::atomic<bool> InFlight{false};
    std::atomic<qint64> StartedMs{0};   // steady clock of the running query
    std::atomic<qint64> FreeBytes{-1};  // last answer; -1 unknown
    std::atomic<bool> Answered{false};  // at least one answer arrived
};

// Roots of native paths being looked up (a path on a hung mount may never answer).
struct TRootLookups {
    std::mutex Lock;
    std::vector<QString> Done;  // roots found, guarded by Lock
};

namespace {
const QColor kGreen(0, 128, 0);
const QColor kYellow(255, 255, 0);
const QColor kRed(255, 0, 0);
constexpr double kGB = 1073741824.0;

qint64 SteadyMs()
{
    static QElapsedTimer clock = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return clock.elapsed();
}
}  // namespace

qint64 FreeSpaceOf(const QString& nativePath)
{
    struct statvfs st {};
    if (::statvfs(QFile::encodeName(nativePath).constData(), &st) != 0)
        return -1;
    return qint64(st.f_bavail) * qint64(st.f_frsize);
}

TDiskLabel::TDiskLabel(const QString& root, const QString& nativePath, QWidget* parent)
    : QLabel(QString(QChar(0x00B3)), parent), FRoot(root), FNativePath(nativePath), FStateColor(kGreen), FShownColor(kGreen)
{
    setToolTip(root);
    setCursor(Qt::PointingHandCursor);
}

void TDiskLabel::SetColors(const QColor& state, const QColor& shown)
{
    if (state == FStateColor && shown == FShownColor)
        return;
    FStateColor = state;
    FShownColor = shown;
    update();
}

QSize TDiskLabel::sizeHint() const { return {26, 22}; }

void TDiskLabel::paintEvent(QPaintEvent*)
{
    // A drive: a flat box with a light in the state colour.
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(2, 5, -2, -5);
    p.setPen(QPen(FShownColor.darker(150), 1));
    p.setBrush(FShownColor);
    p.drawRoundedRect(box, 3, 3);
    p.setBrush(FShownColor == Qt::black ? QColor(60, 60, 60) : FShownColor.lighter(170));
    p.setPen(Qt::NoPen);
    p.drawEllipse(QPointF(box.right() - 5, box.center().y()), 2, 2);
}

void TDiskLabel::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && OnClick)
        OnClick(this);
}

TfrDisksStatus::TfrDisksStatus(QWidget* parent, TFreeSpaceFunction freeSpace)
    : QWidget(parent), FFreeSpace(std::move(freeSpace)), FLookups(std::make_shared<TRootLookups>()), FLayout(new QHBoxLayout(this))
{
    setObjectName(QStringLiteral("frDisksStatus"));
    FLayout->setContentsMargins(0, 0, 0, 0);
    FLayout->setSpacing(1);
    FLayout->addStretch(1);
    FTimer.setInterval(1000);
    QObject::connect(&FTimer, &QTimer::timeout, this, [this] { Tick(); });
    FTimer.start();
}

TfrDisksStatus::~TfrDisksStatus() = default;  // workers hold their own share of their query

void TfrDisksStatus::Init(int diskSpaceAlarm, int diskSpaceError)
{
    FAlarm = diskSpaceAlarm;
    FError = diskSpaceError;
}

void TfrDisksStatus::AddDisk(const QString& driveLetter)
{
    const QString text = driveLetter.trimmed();
    if (text.isEmpty() || text.startsWith(QStringLiteral("\\\\")))
        return;
    if (text.size() >= 2 && text[1] == u':' && text[0].isLetter()) {
        AddRoot(DriveRoot(text));  // "x:\": no file system is asked
        return;
    }
    // A native path: its mount point is found by asking the file system, off this thread.
    std::thread([lookups = FLookups, text] {
        const QString root = DriveRoot(text);
        std::lock_guard guard(lookups->Lock);
        lookups->Done.push_back(root);
    }).detach();
}

void TfrDisksStatus::AddRoot(const QString& root)
{
    if (root.isEmpty())
        return;
    for (const TDisk& d : FDisks)
        if (d.Label->Root().compare(root, Qt::CaseInsensitive) == 0)
            return;
    // Drive texts show upper case ("D:\"); mount points keep theirs.
    const bool drive = root.size() == 3 && root[1] == u':';
    auto* label = new TDiskLabel(drive ? root.toUpper() : root, NativePath(root), this);
    label->setObjectName(QStringLiteral("lDisk") + QString::number(FDisks.size()));
    label->OnClick = [this](TDiskLabel* l) { Clicked(l); };
    FLayout->insertWidget(FLayout->count() - 1, label);
    FDisks.push_back({label, std::make_shared<TDiskQuery>()});
    Tick();
}

double TfrDisksStatus::FreeGB(int i) const
{
    const TDiskQuery& q = *FDisks[size_t(i)].Query;
    const qint64 bytes = q.FreeBytes.load();
    if (!q.Answered.load() || bytes < 0)
        return -1;
    return double(bytes) / kGB;
}

QColor TfrDisksStatus::ColorFor(double freeGB) const
{
    if (freeGB > FAlarm)
        return kGreen;
    if (freeGB > FError)
        return kYellow;
    return kRed;
}

void TfrDisksStatus::Tick()
{
    std::vector<QString> roots;
    {
        std::lock_guard guard(FLookups->Lock);
        roots.swap(FLookups->Done);
    }
    for (const QString& root : roots)
        AddRoot(root);  // (adds with its own first tick)

    const qint64 now = SteadyMs();
    const bool lit = QDateTime::currentDateTime().time().second() % 2 == 1;
    for (TDisk& d : FDisks) {
        TDiskQuery& q = *d.Query;
        const bool hung = q.InFlight.load() && now - q.StartedMs.load() > FQueryTimeoutMs;
        const qint64 bytes = q.FreeBytes.load();
        // A drive that cannot be read or does not answer shows red; before its first answer it
        // keeps its colour.
        QColor state = d.Label->StateColor();
        if (hung || (q.Answered.load() && bytes < 0))
            state = kRed;
        else if (q.Answered.load())
            state = ColorFor(double(bytes) / kGB);
        d.Label->SetColors(state, lit ? state : QColor(Qt::black));
        if (!hung && q.Answered.load() && bytes == 0)
            QApplication::beep();
        if (!q.InFlight.exchange(true)) {
            q.StartedMs = now;
            std::thread([query = d.Query, fn = FFreeSpace, path = d.Label->NativeRoot()] {
                query->FreeBytes = fn(path);
                query->Answered = true;
                query->InFlight = false;
            }).detach();
        }
    }
}

void TfrDisksStatus::Clicked(TDiskLabel* label)
{
    for (size_t i = 0; i < FDisks.size(); ++i) {
        if (FDisks[i].Label != label)
            continue;
        const double free = FreeGB(int(i));
        if (free < 0)
            ShowMessage(this, QStringLiteral("Free disk space on ") + label->Root() + QStringLiteral(" is not known: the drive does not answer"));
        else
            ShowMessage(this, QStringLiteral("Free disk space on ") + label->Root() + QStringLiteral(" is ") + QString::number(free, 'f', 2) +
                                  QStringLiteral("GB"));
    }
}
