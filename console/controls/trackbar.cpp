#include "trackbar.h"

#include <QMouseEvent>
#include <QPainter>
#include <QStyleOptionSlider>
#include <cmath>

TMyTrackBar::TMyTrackBar(Qt::Orientation orientation, QWidget* parent) : QSlider(orientation, parent) {}

void TMyTrackBar::SetSelStart(int v)
{
    if (v != FSelStart) {
        FSelStart = v;
        update();
    }
}

void TMyTrackBar::SetSelEnd(int v)
{
    if (v != FSelEnd) {
        FSelEnd = v;
        update();
    }
}

void TMyTrackBar::SetThumbLength(int px)
{
    FThumbLength = std::max(px, 1);
    update();
}

int TMyTrackBar::GetTrackBarPos(int x, int y) const
{
    const int range = maximum() - minimum();
    const double span = orientation() == Qt::Horizontal ? width() - 3.0 * FThumbLength : height() - 2.0 * FThumbLength;
    if (span <= 0)
        return minimum();
    const double along = orientation() == Qt::Horizontal ? x - FThumbLength : y - FThumbLength;
    const int pos = int(std::nearbyint(along * range / span)) + minimum();
    return std::clamp(pos, minimum(), maximum());
}

int TMyTrackBar::SetTrackBarPos(int x, int y)
{
    const int pos = GetTrackBarPos(x, y);
    setValue(pos);
    return pos;
}

void TMyTrackBar::mousePressEvent(QMouseEvent* event)
{
    Tracking = true;
    TrackEnded = false;
    if (OnMouseDown)
        OnMouseDown(event);
    QSlider::mousePressEvent(event);
}

void TMyTrackBar::mouseMoveEvent(QMouseEvent* event)
{
    if (OnMouseMove)
        OnMouseMove(event);
    QSlider::mouseMoveEvent(event);
}

void TMyTrackBar::mouseReleaseEvent(QMouseEvent* event)
{
    QSlider::mouseReleaseEvent(event);
    Tracking = false;
    TrackEnded = true;
    if (OnMouseUp)
        OnMouseUp(event);
}

void TMyTrackBar::paintEvent(QPaintEvent*) { PaintBar(true); }

void TMyTrackBar::PaintBar(bool thumb)
{
    // The selected range as a band along the groove, then the slider itself (without its thumb
    // when asked: the bar and its marks stay).
    QStyleOptionSlider opt;
    initStyleOption(&opt);
    QPainter p(this);
    if (FSelStart != FSelEnd && maximum() > minimum()) {
        const QRect groove = style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderGroove, this);
        const int lo = std::min(FSelStart, FSelEnd), hi = std::max(FSelStart, FSelEnd);
        const QColor band = palette().color(QPalette::Highlight);
        if (orientation() == Qt::Horizontal) {
            const int x1 = QStyle::sliderPositionFromValue(minimum(), maximum(), lo, groove.width()) + groove.left();
            const int x2 = QStyle::sliderPositionFromValue(minimum(), maximum(), hi, groove.width()) + groove.left();
            p.fillRect(QRect(QPoint(x1, groove.top()), QPoint(x2, groove.bottom())), band);
        } else {
            const int y1 = QStyle::sliderPositionFromValue(minimum(), maximum(), lo, groove.height(), true) + groove.top();
            const int y2 = QStyle::sliderPositionFromValue(minimum(), maximum(), hi, groove.height(), true) + groove.top();
            p.fillRect(QRect(QPoint(groove.left(), std::min(y1, y2)), QPoint(groove.right(), std::max(y1, y2))), band);
        }
    }
    opt.subControls = QStyle::SC_SliderGroove;
    if (thumb)
        opt.subControls |= QStyle::SC_SliderHandle;
    if (tickPosition() != QSlider::NoTicks)
        opt.subControls |= QStyle::SC_SliderTickmarks;
    style()->drawComplexControl(QStyle::CC_Slider, &opt, &p, this);
}
