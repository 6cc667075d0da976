#include "vumeter.h"

#include <QElapsedTimer>
#include <QMouseEvent>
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

// The one clock of all meters: runs while at least one meter exists.
class TMeterClock {
public:
    static TMeterClock& Instance()
    {
        static TMeterClock clock;
        return clock;
    }
    void Add(TVUMeter* m)
    {
        FMeters.push_back(m);
        if (!FTimer) {
            FTimer = new QTimer;
            FTimer->setTimerType(Qt::PreciseTimer);
            FTimer->setInterval(TVUMeter::kTimerInterval);
            QObject::connect(FTimer, &QTimer::timeout, [this] {
                // A meter may go away while others tick: tick a copy. Every meter repaints on the
                // same ticks, so one paint pass serves them all.
                const bool repaint = ++FTick % std::max(RepaintEvery, 1) == 0;
                FTicking = FMeters;
                for (TVUMeter*& meter : FTicking) {
                    if (!meter)
                        continue;  // went away during this tick
                    meter->TimerTick();
                    if (repaint && meter)
                        meter->RepaintChanges();
                }
                FTicking.clear();
            });
        }
        if (!FTimer->isActive())
            FTimer->start();
    }
    void Remove(TVUMeter* m)
    {
        FMeters.erase(std::remove(FMeters.begin(), FMeters.end(), m), FMeters.end());
        std::replace(FTicking.begin(), FTicking.end(), m, static_cast<TVUMeter*>(nullptr));
        if (FMeters.empty() && FTimer) {
            delete FTimer;  // not left behind when the last meter goes (before the application ends)
            FTimer = nullptr;
        }
    }

private:
    std::vector<TVUMeter*> FMeters;
    std::vector<TVUMeter*> FTicking;
    QTimer* FTimer = nullptr;
    unsigned FTick = 0;

public:
    int RepaintEvery = TVUMeter::kRepaintEvery;
};

int RoundHalfEven(double v) { return int(std::nearbyint(v)); }
}  // namespace

TVUMeter::TVUMeter(QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    resize(25, 152);
    FLastUpdateMs = NowMs();
    TMeterClock::Instance().Add(this);
}

TVUMeter::~TVUMeter() { TMeterClock::Instance().Remove(this); }

int TVUMeter::BarCount() const { return FBarSize > 0 ? std::max((Length() - 2) / FBarSize, 0) : 0; }

int TVUMeter::RawToDBFS(int value)
{
    value = std::clamp(value, 0, 32768);
    const double a = value == 0 ? 0.0 : FMaxValue + 20.0 * std::log10(value / 32768.0) + FR2;
    if (a < FLastPosition)
        FLastPosition = (FLastPosition * 10 + a) / 11;
    else
        FLastPosition = a;
    return std::max(RoundHalfEven(FLastPosition) - FR2, 0);
}

void TVUMeter::SetPosition(int value)
{
    FPosition = value;
    if (value > FOldMax) {
        FOldMax = value;
        FFaleCount = 1000 / kTimerInterval;
    }
    FLastUpdateMs = NowMs();
    // Shown on the next tick of the shared clock, together with every other meter.
}

void TVUMeter::SetLastUpdateAgeForTest(qint64 ms) { FLastUpdateMs = NowMs() - ms; }

void TVUMeter::TimerTick()
{
    if (FFaleCount <= 0)
        FOldMax = std::max(FOldMax - 1, 0);
    else
        --FFaleCount;
    if (NowMs() - FLastUpdateMs > 1000)
        FPosition = std::max(FPosition - 1, 0);
}

void TVUMeter::SetRepaintEvery(int ticks) { TMeterClock::Instance().RepaintEvery = std::max(ticks, 1); }

void TVUMeter::RepaintChanges()
{
    // Repaint only what changed: the band between the old and the new lit edge and the old and
    // new marker, so a tick copies a few rows, not the whole bar.
    const int lit = LitCount();
    const int marker = MarkerOffset();
    if (FPaintedLit < 0) {
        update();
        return;
    }
    // One rectangle per meter: every update() walks the meter's siblings.
    QRect dirty;
    if (lit != FPaintedLit)
        dirty |= EdgeBand(FPaintedLit, lit);
    if (marker != FPaintedMarker)
        dirty |= MarkerRect(FPaintedMarker) | MarkerRect(marker);
    if (!dirty.isEmpty())
        update(dirty);
}

QRect TVUMeter::EdgeBand(int litA, int litB) const
{
    const int bars = BarCount();
    if (FOrientation == Vertical) {
        const int y1 = (bars - std::max(litA, litB)) * FBarSize + 2;
        const int y2 = (bars - std::min(litA, litB)) * FBarSize + 2;
        return QRect(0, y1, width(), y2 - y1);
    }
    const int x1 = std::min(litA, litB) * FBarSize + 2;
    const int x2 = std::max(litA, litB) * FBarSize + 2;
    return QRect(x1, 0, x2 - x1, height());
}

QRect TVUMeter::MarkerRect(int m) const
{
    if (m < 0)
        return QRect();
    if (FOrientation == Vertical)
        return QRect(QPoint(2, m + 2), QPoint(width() - 3, m + FBarSize - 1));
    return QRect(QPoint(m + 2, 2), QPoint(m + FBarSize - 1, height() - 3));
}

int TVUMeter::LitCount() const
{
    if (FMaxValue <= 0)
        return 0;
    const int bars = BarCount();
    const int p = RoundHalfEven(double(FPosition) / FMaxValue * 100);
    return std::clamp(RoundHalfEven(double(bars) / 100 * p), 0, bars);
}

int TVUMeter::MarkerOffset() const
{
    if (FOldMax <= 0 || FMaxValue <= 0)
        return -1;  // no marker
    const int span = FBarSize * BarCount();
    return FOrientation == Vertical ? (FMaxValue - FOldMax) * span / FMaxValue : FOldMax * span / FMaxValue;
}

bool TVUMeter::InPos(int i) const { return BarCount() - LitCount() < i; }

bool TVUMeter::IsHot(int i) const { return i < RoundHalfEven(double(BarCount()) / 100 * FBreakPos); }

void TVUMeter::SetDBFS(int dbfs)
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
    update();
}

void TVUMeter::SetMaxValue(int value)
{
    if (value == FMaxValue)
        return;
    FMaxValue = value;
    update();
}

void TVUMeter::SetBarSize(int size)
{
    if (size == FBarSize || size <= 0 || size >= Length() - 4)
        return;
    FBarSize = size;
    update();
}

void TVUMeter::SetOrientation(TOrientation o)
{
    if (o == FOrientation)
        return;
    FOrientation = o;
    resize(height(), width());
    update();
}

void TVUMeter::SetColorLow(const QColor& c)
{
    if (c != FColorLow) {
        FColorLow = c;
        update();
    }
}
void TVUMeter::SetColorHi(const QColor& c)
{
    if (c != FColorHi) {
        FColorHi = c;
        update();
    }
}
void TVUMeter::SetColorPick(const QColor& c)
{
    if (c != FColorPick) {
        FColorPick = c;
        update();
    }
}
void TVUMeter::SetBackColor(const QColor& c)
{
    if (c != FBackColor) {
        FBackColor = c;
        update();
    }
}

QRect TVUMeter::SegmentRect(int i) const
{
    // Rectangles from (x1, y1) to (x2, y2), right and bottom edges excluded.
    if (FOrientation == Vertical)
        return QRect(QPoint(2, (i - 1) * FBarSize + 2), QPoint(width() - 3, i * FBarSize - 1));
    return QRect(QPoint((i - 1) * FBarSize + 2, 2), QPoint(i * FBarSize - 1, height() - 3));
}

void TVUMeter::RenderSegments(QPixmap& target, bool lit) const
{
    const qreal dpr = devicePixelRatioF();
    target = QPixmap(size() * dpr);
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

void TVUMeter::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const int bars = BarCount();
    if (bars <= 0 || FMaxValue <= 0 || width() < 5 || height() < 5) {
        p.fillRect(rect(), FBackColor);
        return;  // nothing to draw in
    }
    // The segments come from two pictures (all lit, all dim) made once per size and colours:
    // a paint is two copies and the marker.
    const auto key = std::make_tuple(size(), FBarSize, FBreakPos, int(FOrientation), FColorLow.rgb(), FColorHi.rgb(), FBackColor.rgb());
    if (key != FCacheKey || FLitPicture.isNull()) {
        RenderSegments(FLitPicture, true);
        RenderSegments(FDimPicture, false);
        FCacheKey = key;
    }
    const int lit = LitCount();
    if (FOrientation == Vertical) {
        const int edge = (bars - lit) * FBarSize + 2;  // top of the first lit segment
        p.drawPixmap(QRect(0, 0, width(), edge), FDimPicture, QRect(0, 0, width(), edge));
        p.drawPixmap(QRect(0, edge, width(), height() - edge), FLitPicture, QRect(0, edge, width(), height() - edge));
    } else {
        const int edge = lit * FBarSize + 2;  // right of the last lit segment
        p.drawPixmap(QRect(0, 0, edge, height()), FLitPicture, QRect(0, 0, edge, height()));
        p.drawPixmap(QRect(edge, 0, width() - edge, height()), FDimPicture, QRect(edge, 0, width() - edge, height()));
    }
    const int m = MarkerOffset();
    if (m >= 0)
        p.fillRect(MarkerRect(m), FColorPick);
    FPaintedLit = lit;
    FPaintedMarker = m;
}

void TVUMeter::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && OnClick)
        OnClick();
    QWidget::mouseReleaseEvent(event);
}
