#include "vumeter.h"

#include <QElapsedTimer>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <vector>

namespace {
qint64 NowMs()
{
    static QElapsedTimer clock = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return clock.elapsed();
}

// The one clock of all meters: runs while at least one holder of meters exists.
class TMeterClock {
public:
    static TMeterClock& Instance()
    {
        static TMeterClock clock;
        return clock;
    }
    void Add(TMeterClockClient* c)
    {
        FClients.push_back(c);
        if (!FTimer) {
            FTimer = new QTimer;
            FTimer->setTimerType(Qt::PreciseTimer);
            FTimer->setInterval(TLevelMeter::kTimerInterval);
            QObject::connect(FTimer, &QTimer::timeout, [this] {
                // A holder may go away while others tick: tick a copy. Every meter repaints on
                // the same ticks, so one paint pass serves them all.
                const bool repaint = ++FTick % std::max(RepaintEvery, 1) == 0;
                FTicking = FClients;
                for (TMeterClockClient*& client : FTicking)
                    if (client)  // else went away during this tick
                        client->ClockTick(repaint);
                FTicking.clear();
            });
        }
        if (!FTimer->isActive())
            FTimer->start();
    }
    void Remove(TMeterClockClient* c)
    {
        FClients.erase(std::remove(FClients.begin(), FClients.end(), c), FClients.end());
        std::replace(FTicking.begin(), FTicking.end(), c, static_cast<TMeterClockClient*>(nullptr));
        if (FClients.empty() && FTimer) {
            delete FTimer;  // not left behind when the last meter goes (before the application ends)
            FTimer = nullptr;
        }
    }

private:
    std::vector<TMeterClockClient*> FClients;
    std::vector<TMeterClockClient*> FTicking;
    QTimer* FTimer = nullptr;
    unsigned FTick = 0;

public:
    int RepaintEvery = TLevelMeter::kRepaintEvery;
};

int RoundHalfEven(double v) { return int(std::nearbyint(v)); }
}  // namespace

TMeterClockClient::TMeterClockClient() { TMeterClock::Instance().Add(this); }

TMeterClockClient::~TMeterClockClient() { TMeterClock::Instance().Remove(this); }

void TLevelMeter::SetRepaintEvery(int ticks) { TMeterClock::Instance().RepaintEvery = std::max(ticks, 1); }

int TLevelMeter::RepaintEvery() { return TMeterClock::Instance().RepaintEvery; }

TLevelMeter::TLevelMeter() : FLastUpdateMs(NowMs()) {}

int TLevelMeter::Length() const
{
    const QSize s = MeterSize();
    return FOrientation == Vertical ? s.height() : s.width();
}

void TLevelMeter::SetMeterSize(QSize size)
{
    if (size == MeterSize())
        return;
    ResizeMeter(size);
    LooksChanged();
}

int TLevelMeter::BarCount() const { return FBarSize > 0 ? std::max((Length() - 2) / FBarSize, 0) : 0; }

int TLevelMeter::RawToDBFS(int value)
{
    value = std::clamp(value, 0, 32768);
    const double a = value == 0 ? 0.0 : FMaxValue + 20.0 * std::log10(value / 32768.0) + FR2;
    if (a < FLastPosition)
        FLastPosition = (FLastPosition * 10 + a) / 11;
    else
        FLastPosition = a;
    return std::max(RoundHalfEven(FLastPosition) - FR2, 0);
}

void TLevelMeter::SetPosition(int value)
{
    FPosition = value;
    if (value > FOldMax) {
        FOldMax = value;
        FFaleCount = 1000 / kTimerInterval;
    }
    FLastUpdateMs = NowMs();
    // Shown on the next tick of the shared clock, together with every other meter.
}

void TLevelMeter::SetLastUpdateAgeForTest(qint64 ms) { FLastUpdateMs = NowMs() - ms; }

void TLevelMeter::TimerTick()
{
    if (FFaleCount <= 0)
        FOldMax = std::max(FOldMax - 1, 0);
    else
        --FFaleCount;
    if (NowMs() - FLastUpdateMs > 1000)
        FPosition = std::max(FPosition - 1, 0);
}

QRect TLevelMeter::Changes() const
{
    // Only what changed, so a tick copies a few rows, not the whole bar; one rectangle per
    // meter keeps the holder's update cheap.
    if (FPaintedLit < 0)
        return QRect(QPoint(0, 0), MeterSize());
    const int lit = LitCount();
    const int marker = MarkerOffset();
    QRect dirty;
    if (lit != FPaintedLit)
        dirty |= EdgeBand(FPaintedLit, lit);
    if (marker != FPaintedMarker)
        dirty |= MarkerRect(FPaintedMarker) | MarkerRect(marker);
    return dirty;
}

QRect TLevelMeter::EdgeBand(int litA, int litB) const
{
    const int bars = BarCount();
    if (FOrientation == Vertical) {
        const int y1 = (bars - std::max(litA, litB)) * FBarSize + 2;
        const int y2 = (bars - std::min(litA, litB)) * FBarSize + 2;
        return QRect(0, y1, MeterSize().width(), y2 - y1);
    }
    const int x1 = std::min(litA, litB) * FBarSize + 2;
    const int x2 = std::max(litA, litB) * FBarSize + 2;
    return QRect(x1, 0, x2 - x1, MeterSize().height());
}

QRect TLevelMeter::MarkerRect(int m) const
{
    const QSize size = MeterSize();
    if (m < 0)
        return QRect();
    if (FOrientation == Vertical)
        return QRect(QPoint(2, m + 2), QPoint(size.width() - 3, m + FBarSize - 1));
    return QRect(QPoint(m + 2, 2), QPoint(m + FBarSize - 1, size.height() - 3));
}

int TLevelMeter::LitCount() const
{
    if (FMaxValue <= 0)
        return 0;
    const int bars = BarCount();
    const int p = RoundHalfEven(double(FPosition) / FMaxValue * 100);
    return std::clamp(RoundHalfEven(double(bars) / 100 * p), 0, bars);
}

int TLevelMeter::MarkerOffset() const
{
    if (FOldMax <= 0 || FMaxValue <= 0)
        return -1;  // no marker
    const int span = FBarSize * BarCount();
    return FOrientation == Vertical ? (FMaxValue - FOldMax) * span / FMaxValue : FOldMax * span / FMaxValue;
}

bool TLevelMeter::InPos(int i) const { return BarCount() - LitCount() < i; }

bool TLevelMeter::IsHot(int i) const { return i < RoundHalfEven(double(BarCount()) / 100 * FBreakPos); }

void TLevelMeter::SetDBFS(int dbfs)
{
    switch (dbfs) {
    case 24:
        FMaxValue = 24;
        FBreakPos = 55;
        FR2 = 72;
        break;
    case 96:
        FMaxValue = 96;
        FBreakPos = 14;
        FR2 = 0;
        break;
    default:
        FMaxValue = 48;
        FBreakPos = 28;
        FR2 = 48;
        break;
    }
    FDBFS = dbfs == 24 || dbfs == 96 ? dbfs : 48;
    FLastPosition = 0;
    LooksChanged();
}

void TLevelMeter::SetMaxValue(int value)
{
    if (value == FMaxValue)
        return;
    FMaxValue = value;
    LooksChanged();
}

void TLevelMeter::SetBarSize(int size)
{
    if (size == FBarSize || size <= 0 || size >= Length() - 4)
        return;
    FBarSize = size;
    LooksChanged();
}

void TLevelMeter::SetOrientation(TOrientation o)
{
    if (o == FOrientation)
        return;
    FOrientation = o;
    ResizeMeter(MeterSize().transposed());
    LooksChanged();
}

void TLevelMeter::SetColorLow(const QColor& c)
{
    if (c != FColorLow) {
        FColorLow = c;
        LooksChanged();
    }
}
void TLevelMeter::SetColorHi(const QColor& c)
{
    if (c != FColorHi) {
        FColorHi = c;
        LooksChanged();
    }
}
void TLevelMeter::SetColorPick(const QColor& c)
{
    if (c != FColorPick) {
        FColorPick = c;
        LooksChanged();
    }
}
void TLevelMeter::SetBackColor(const QColor& c)
{
    if (c != FBackColor) {
        FBackColor = c;
        LooksChanged();
    }
}

QRect TLevelMeter::SegmentRect(int i) const
{
    // Rectangles from (x1, y1) to (x2, y2), right and bottom edges excluded.
    const QSize size = MeterSize();
    if (FOrientation == Vertical)
        return QRect(QPoint(2, (i - 1) * FBarSize + 2), QPoint(size.width() - 3, i * FBarSize - 1));
    return QRect(QPoint((i - 1) * FBarSize + 2, 2), QPoint(i * FBarSize - 1, size.height() - 3));
}

void TLevelMeter::RenderSegments(QPixmap& target, bool lit, qreal dpr) const
{
    target = QPixmap(MeterSize() * dpr);
    target.setDevicePixelRatio(dpr);
    target.fill(FBackColor);
    QPainter p(&target);
    auto dim = [](const QColor& c) { return QColor(c.red() / 3, c.green() / 3, c.blue() / 3); };
    const int bars = BarCount();
    for (int i = 1; i <= bars; ++i) {
        const bool hot = FOrientation == Vertical ? IsHot(i) : IsHot(bars - i);
        const QColor c = hot ? FColorHi : FColorLow;
        p.fillRect(SegmentRect(i), lit ? c : dim(c));
    }
}

void TLevelMeter::Paint(QPainter& p, QPoint origin, qreal dpr, const QRegion& region)
{
    // What is on the screen is known only when the paint covers all that changed since the last.
    // (A region's rectangles do not overlap: the parts of the change they hold add up.)
    const QRect changed = Changes().translated(origin);
    qint64 held = 0;
    for (const QRect& area : region) {
        const QRect part = area & changed;
        held += qint64(part.width()) * part.height();
    }
    const bool covered = held == qint64(changed.width()) * changed.height();
    const QSize size = MeterSize();
    const int w = size.width(), h = size.height();
    const int bars = BarCount();
    if (bars <= 0 || FMaxValue <= 0 || w < 5 || h < 5) {
        p.fillRect(QRect(origin, size), FBackColor);
        return;  // nothing to draw in
    }
    // The segments come from two pictures (all lit, all dim) made once per size and colours:
    // a paint is two copies and the marker.
    const auto key = std::make_tuple(size, FBarSize, FBreakPos, int(FOrientation), FColorLow.rgb(), FColorHi.rgb(), FBackColor.rgb(), dpr);
    if (key != FCacheKey || FLitPicture.isNull()) {
        RenderSegments(FLitPicture, true, dpr);
        RenderSegments(FDimPicture, false, dpr);
        FCacheKey = key;
    }
    // Copy only the parts of the pictures inside the paint's rectangles: the painter's clip
    // would limit the pixels, but not the work of handing it whole pictures.
    const int lit = LitCount();
    const int m = MarkerOffset();
    const QRect own(origin, size);
    const int edge = FOrientation == Vertical ? (bars - lit) * FBarSize + 2  // top of the first lit segment
                                              : lit * FBarSize + 2;          // right of the last lit segment
    const QRect first = FOrientation == Vertical ? QRect(0, 0, w, edge) : QRect(0, 0, edge, h);
    const QRect second = FOrientation == Vertical ? QRect(0, edge, w, h - edge) : QRect(edge, 0, w - edge, h);
    const QPixmap& firstPicture = FOrientation == Vertical ? FDimPicture : FLitPicture;
    const QPixmap& secondPicture = FOrientation == Vertical ? FLitPicture : FDimPicture;
    const QRect marker = m >= 0 ? MarkerRect(m) : QRect();
    for (const QRect& area : region) {
        const QRect part = (area & own).translated(-origin);  // in the meter's coordinates
        if (part.isEmpty())
            continue;
        for (const auto& [piece, picture] : {std::pair{first & part, &firstPicture}, std::pair{second & part, &secondPicture}})
            if (!piece.isEmpty())
                p.drawPixmap(piece.translated(origin), *picture, piece);
        if (!(marker & part).isEmpty())
            p.fillRect((marker & part).translated(origin), FColorPick);
    }
    FPaintedLit = covered ? lit : -1;
    FPaintedMarker = m;
}

TVUMeter::TVUMeter(QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    resize(25, 152);
}

void TVUMeter::ClockTick(bool repaint)
{
    TimerTick();
    if (repaint)
        RepaintChanges();
}

void TVUMeter::RepaintChanges()
{
    const QRect dirty = Changes();
    if (!dirty.isEmpty())
        update(dirty);
}

void TVUMeter::LooksChanged()
{
    TLevelMeter::LooksChanged();
    update();
}

void TVUMeter::paintEvent(QPaintEvent* event)
{
    QPainter p(this);
    Paint(p, QPoint(0, 0), devicePixelRatioF(), event->region());
}

void TVUMeter::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && OnClick)
        OnClick();
    QWidget::mouseReleaseEvent(event);
}
