#pragma once
// TLevelMeter: a segmented audio level bar in two colours with a peak marker that holds for a
// second and then sinks; scales of the top 24, 48 or 96 dB. It has no widget of its own: it is
// drawn by the widget that holds it, so a channel panel paints its 16 meters as one widget
// (TMeterStrip) and a lone meter is a TVUMeter.
//
// All meters of the console share one 25 ms clock (a channel panel has up to 16 meters, a
// console ten panels); a meter repaints only what changed in what it shows.
//
// Interface thread only.

#include <QColor>
#include <QPixmap>
#include <QWidget>
#include <functional>
#include <tuple>

class QPainter;

// A holder of meters on the shared clock: ticks its meters and schedules their repaints.
class TMeterClockClient {
public:
    TMeterClockClient();
    virtual ~TMeterClockClient();
    TMeterClockClient(const TMeterClockClient&) = delete;
    TMeterClockClient& operator=(const TMeterClockClient&) = delete;
    // One tick: peak hold and decay of every meter held; `repaint`: schedule the repaint of what
    // changed since the last paint.
    virtual void ClockTick(bool repaint) = 0;
};

class TLevelMeter {
public:
    enum TOrientation { Horizontal = 0, Vertical = 1 };
    static constexpr int kTimerInterval = 25;  // ms of the shared clock: peak hold and decay
    // The picture is refreshed on every tick (40 times a second), all meters in the same paint
    // pass; only what changed repaints.
    static constexpr int kRepaintEvery = 1;
    static void SetRepaintEvery(int ticks);  // 1 = every tick (40 a second)
    static int RepaintEvery();

    TLevelMeter();
    virtual ~TLevelMeter() = default;
    TLevelMeter(const TLevelMeter&) = default;
    TLevelMeter& operator=(const TLevelMeter&) = default;

    // Raw 16-bit peak sample value -> meter position on the current scale (smoothed: rises at
    // once, falls by an eleventh of the distance per call). Values are held within 0 ... 32768.
    int RawToDBFS(int value);
    void SetPosition(int value);
    int Position() const { return FPosition; }
    // Segments lit now (from the bottom, or from the left when horizontal).
    int LitCount() const;
    // Offset of the peak marker along the bar; -1 without a marker (peak 0).
    int MarkerOffset() const;
    // Whether segment i (1 ... BarCount) is lit / in the hot zone.
    bool InPos(int i) const;
    bool IsHot(int i) const;

    void SetDBFS(int dbfs);  // 24, 48 or (any other) 96 ... see the scale table
    int DBFS() const { return FDBFS; }
    int MaxValue() const { return FMaxValue; }
    void SetMaxValue(int value);
    int BreakPos() const { return FBreakPos; }
    int R2() const { return FR2; }
    int BarSize() const { return FBarSize; }
    void SetBarSize(int size);  // accepted only when smaller than the length - 4
    // (length - 2) div BarSize, the length being the height when vertical, else the width.
    int BarCount() const;
    TOrientation Orientation() const { return FOrientation; }
    void SetOrientation(TOrientation o);  // swaps width and height
    int OldMax() const { return FOldMax; }
    int FaleCount() const { return FFaleCount; }
    double LastPosition() const { return FLastPosition; }

    QColor ColorLow() const { return FColorLow; }
    QColor ColorHi() const { return FColorHi; }
    QColor ColorPick() const { return FColorPick; }
    QColor BackColor() const { return FBackColor; }
    void SetColorLow(const QColor& c);
    void SetColorHi(const QColor& c);
    void SetColorPick(const QColor& c);
    void SetBackColor(const QColor& c);

    // Does nothing (kept for callers that pass sample blocks).
    void SetMeter(const void*, int, int, int) {}

    // One tick of the shared clock: peak hold and decay. Tests call it directly.
    void TimerTick();
    // Milliseconds since the position was last set, as the decay sees it (tests move it).
    void SetLastUpdateAgeForTest(qint64 ms);

    // The segment rectangle of segment i, as painted, in the meter's own coordinates.
    QRect SegmentRect(int i) const;

    // The meter's size (its holder places it).
    virtual QSize MeterSize() const { return FSize; }
    void SetMeterSize(QSize size);
    // What changed since the last paint, in the meter's own coordinates: the band between the
    // old and the new lit edge and the old and new marker, or the whole meter before its first
    // paint and after a change of its looks; empty when nothing changed.
    QRect Changes() const;
    // Paints the meter with its top left at `origin` for a paint of `region` (the holder's
    // coordinates; the painter clips to it) and remembers what it showed. A region that leaves
    // out part of what changed leaves the meter to repaint whole at the next tick.
    void Paint(QPainter& p, QPoint origin, qreal dpr, const QRegion& region);

protected:
    // Its looks changed (scale, colours, size): the whole meter repaints.
    virtual void LooksChanged() { FPaintedLit = -1; }
    virtual void ResizeMeter(QSize size) { FSize = size; }

private:
    int Length() const;
    void RenderSegments(QPixmap& target, bool lit, qreal dpr) const;
    QRect EdgeBand(int litA, int litB) const;
    QRect MarkerRect(int m) const;

    QSize FSize{25, 152};
    QColor FColorLow{0, 255, 0};
    QColor FColorHi{255, 0, 0};
    QColor FColorPick{255, 255, 0};
    QColor FBackColor{0, 0, 0};
    TOrientation FOrientation = Vertical;
    int FMaxValue = 96;
    int FBarSize = 4;
    int FPosition = 0;
    qint64 FLastUpdateMs = 0;
    int FBreakPos = 14;
    int FDBFS = 96;
    int FOldMax = 0;
    int FFaleCount = 0;
    int FR2 = 0;
    double FLastPosition = 0;
    // What the last paint showed, and the two segment pictures it was made from.
    int FPaintedLit = -1;
    int FPaintedMarker = -2;
    QPixmap FLitPicture;
    QPixmap FDimPicture;
    std::tuple<QSize, int, int, int, QRgb, QRgb, QRgb, qreal> FCacheKey;
};

// One meter as a widget of its own.
class TVUMeter : public QWidget, public TLevelMeter, private TMeterClockClient {
public:
    explicit TVUMeter(QWidget* parent = nullptr);

    // Schedules the repaint of what changed since the last paint (the shared clock calls it).
    void RepaintChanges();

    // Click on the meter.
    std::function<void()> OnClick;

    QSize sizeHint() const override { return {25, 152}; }
    QSize MeterSize() const override { return size(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void LooksChanged() override;
    void ResizeMeter(QSize size) override { resize(size); }

private:
    void ClockTick(bool repaint) override;
};
