#pragma once
// TMyTrackBar: the track bar of the channel panel's time-shift bar and the player's position
// bar. It knows whether the operator is dragging it (Tracking), shows a selected range
// (SelStart ... SelEnd, as the time-shift bar marks the recorded span) and maps mouse points to
// positions.
//
// Interface thread only.

#include <QSlider>
#include <functional>

class TMyTrackBar : public QSlider {
public:
    explicit TMyTrackBar(Qt::Orientation orientation = Qt::Horizontal, QWidget* parent = nullptr);

    bool Tracking = false;     // the mouse button is held on the bar
    bool TrackEnded = false;   // set when a drag ended; the owner clears it
    QWidget* PMark = nullptr;  // a marker panel the owner places over the bar

    std::function<void(QMouseEvent*)> OnMouseDown;
    std::function<void(QMouseEvent*)> OnMouseMove;
    std::function<void(QMouseEvent*)> OnMouseUp;

    // The selected range, drawn under the groove.
    int SelStart() const { return FSelStart; }
    int SelEnd() const { return FSelEnd; }
    void SetSelStart(int v);
    void SetSelEnd(int v);

    // Thumb length in pixels (12 unless set).
    int ThumbLength() const { return FThumbLength; }
    void SetThumbLength(int px);

    // Horizontal: (x - thumb) x (max - min) / (width - 3 x thumb); vertical: (y - thumb) x
    // (max - min) / (height - 2 x thumb); rounded, plus min, held within min ... max. A bar too
    // small to divide by gives min.
    int GetTrackBarPos(int x, int y) const;
    // Sets the position to GetTrackBarPos and returns it.
    int SetTrackBarPos(int x, int y);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    // The groove, tick marks and selected range, and the thumb when `thumb`.
    void PaintBar(bool thumb);

private:
    int FSelStart = 0;
    int FSelEnd = 0;
    int FThumbLength = 12;
};
