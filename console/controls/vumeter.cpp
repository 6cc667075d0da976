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
                // A meter may go away while others tick: tick a copy.
                FTicking = FMeters;
                for (TVUMeter* meter : FTicking)
                    if (std::find(FMeters.begin(), FMeters.end(), meter) != FMeters.end())
                        meter->TimerTick();
            });
        }
        if (!FTimer->isActive())
            FTimer->start();
    }
    void Remove(TVUMeter* m)
    {
        FMeters.erase(std::remove(FMeters.begin(), FMeters.end(), m), FMeters.end());
        if (FMeters.empty() && FTimer) {
            delete FTimer;  // not left behind when the last meter goes (before the application ends)
            FTimer = nullptr;
        }
    }

private:
    std::vector<TVUMeter*> FMeters;
    std::vector<TVUMeter*> FTicking;
    QTimer* FTimer = nullptr;
};

int RoundHalfEven(double v) { return int(std::nearbyint(v)); }
} // namespace

TVUMeter::TVUMeter(QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    resize(25, 152);
    ComputeBarCount();
    FLastUpdateMs = NowMs();
    TMeterClock::Instance().Add(this);
}

TVUMeter::~TVUMeter() { TMeterClock::Instance().Remove(this); }

void TVUMeter::ComputeBarCount() { FBarCount = FBarSize > 0 ? std::max((Length() - 2) / FBarSize, 0) : 0; }

void TVUMeter::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    ComputeBarCount();
}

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
    const bool changed = value != FPosition || value > FOldMax;
    FPosition = value;
    if (value > FOldMax) {
        FOldMax = value;
        FFaleCount = 1000 / kTimerInterval;
    }
    FLastUpdateMs = NowMs();
    if (changed)
        update();
}

void TVUMeter::SetLastUpdateAgeForTest(qint64 ms) { FLastUpdateMs = NowMs() - ms; }

void TVUMeter::TimerTick()
{
    const int oldMax = FOldMax;
    const int oldPos = FPosition;
    if (FFaleCount <= 0)
        FOldMax = std::max(FOldMax - 1, 0);
    else
        --FFaleCount;
    if (NowMs() - FLastUpdateMs > 1000)
        FPosition = std::max(FPosition - 1, 0);
    if (FOldMax != oldMax || FPosition != oldPos)
        update();
}

bool TVUMeter::InPos(int i) const
{
    if (FMaxValue <= 0)
        return false;
    const int p = RoundHalfEven(double(FPosition) / FMaxValue * 100);
    const int lit = RoundHalfEven(double(FBarCount) / 100 * p);
    return FBarCount - lit < i;
}

bool TVUMeter::IsHot(int i) const { return i < RoundHalfEven(double(FBarCount) / 100 * FBreakPos); }

void TVUMeter::SetDBFS(int dbfs)
{
    switch (dbfs) {
    case 24: FMaxValue = 24; FBreakPos = 55; FR2 = 72; break;
    case 96: FMaxValue = 96; FBreakPos = 14; FR2 = 0; break;
    default: FMaxValue = 48; FBreakPos = 28; FR2 = 48; break;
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
    ComputeBarCount();
    update();
}

void TVUMeter::SetOrientation(TOrientation o)
{
    if (o == FOrientation)
        return;
    FOrientation = o;
    resize(height(), width());
    ComputeBarCount();
    update();
}

void TVUMeter::SetColorLow(const QColor& c) { if (c != FColorLow) { FColorLow = c; update(); } }
void TVUMeter::SetColorHi(const QColor& c) { if (c != FColorHi) { FColorHi = c; update(); } }
void TVUMeter::SetColorPick(const QColor& c) { if (c != FColorPick) { FColorPick = c; update(); } }
void TVUMeter::SetBackColor(const QColor& c) { if (c != FBackColor) { FBackColor = c; update(); } }

QRect TVUMeter::SegmentRect(int i) const
{
    // Rectangles from (x1, y1) to (x2, y2), right and bottom edges excluded.
    if (FOrientation == Vertical)
        return QRect(QPoint(2, (i - 1) * FBarSize + 2), QPoint(width() - 3, i * FBarSize - 1));
    return QRect(QPoint((i - 1) * FBarSize + 2, 2), QPoint(i * FBarSize - 1, height() - 3));
}

void TVUMeter::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), FBackColor);
    if (FBarCount <= 0 || FMaxValue <= 0 || width() < 5 || height() < 5)
        return;  // nothing to draw in
    auto dim = [](const QColor& c) { return QColor(c.red() / 3, c.green() / 3, c.blue() / 3); };
    const QColor lowDim = dim(FColorLow), hiDim = dim(FColorHi);
    for (int i = 1; i <= FBarCount; ++i) {
        bool hot, lit;
        if (FOrientation == Vertical) {
            hot = IsHot(i);
            lit = InPos(i);
        } else {
            hot = IsHot(FBarCount - i);
            lit = InPos(FBarCount - i + 1);
        }
        const QColor c = hot ? (lit ? FColorHi : hiDim) : (lit ? FColorLow : lowDim);
        p.fillRect(SegmentRect(i), c);
    }
    if (FOldMax > 0) {
        if (FOrientation == Vertical) {
            const int m = (FMaxValue - FOldMax) * FBarSize * FBarCount / FMaxValue;
            p.fillRect(QRect(QPoint(2, m + 2), QPoint(width() - 3, m + FBarSize - 1)), FColorPick);
        } else {
            const int m = FOldMax * FBarSize * FBarCount / FMaxValue;
            p.fillRect(QRect(QPoint(m + 2, 2), QPoint(m + FBarSize - 1, height() - 3)), FColorPick);
        }
    }
}

void TVUMeter::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && OnClick)
        OnClick();
    QWidget::mouseReleaseEvent(event);
}
