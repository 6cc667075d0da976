#pragma once
// TVUMeter: a segmented audio level bar in two colours with a peak marker that holds for a second
// and then sinks; scales of the top 24, 48 or 96 dB.
//
// All meters of the console share one 25 ms clock (a channel panel has up to 16 meters, a
// console ten panels); a meter repaints only when what it shows has changed.
//
// Interface thread only.

#include <QColor>
#include <QWidget>
#include <functional>

class TVUMeter : public QWidget {
public:
    enum TOrientation { Horizontal = 0, Vertical = 1 };
    static constexpr int kTimerInterval = 25;  // ms of the shared clock

    explicit TVUMeter(QWidget* parent = nullptr);
    ~TVUMeter() override;

    // Raw 16-bit peak sample value -> meter position on the current scale (smoothed: rises at
    // once, falls by an eleventh of the distance per call). Values are held within 0 ... 32768.
    int RawToDBFS(int value);
    void SetPosition(int value);
    int Position() const { return FPosition; }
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
    int BarCount() const { return FBarCount; }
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

    // Click on the meter (the channel panel selects its sound).
    std::function<void()> OnClick;

    // The segment rectangle of segment i, as painted.
    QRect SegmentRect(int i) const;

    QSize sizeHint() const override { return {25, 152}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void ComputeBarCount();
    int Length() const { return FOrientation == Vertical ? height() : width(); }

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
    int FBarCount = 0;
    double FLastPosition = 0;
};
