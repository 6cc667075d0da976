/*
 * Implements the panel's small controls, each reporting to the panel only through its OnClick and
 * OnDrag callbacks or its setters. Glyph buttons keep a symbol-font character as their caption and
 * show a Unicode symbol looked up from it. The shift bar turns mouse x positions into slider
 * positions through TChannelLogic::TrackPosition. The meter strip lays its TLevelMeter objects
 * side by side inside a one-pixel frame and, on each tick of the meters' clock, repaints only the
 * bands that changed. The title label and the picture area paint their own text, picture and
 * notice.
 */
#include "channel_widgets.h"

#include "channel_logic.h"
#include "vumeter.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionSlider>
#include <algorithm>
#include <cmath>

TGlyphButton::TGlyphButton(const QString& name, const QString& glyph, const QString& hint, QWidget* parent) : QToolButton(parent)
{
    setObjectName(name);
    setToolTip(hint);
    setAutoRaise(true);
    setFocusPolicy(Qt::NoFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    SetCaption(glyph);
}

void TGlyphButton::SetCaption(const QString& glyph)
{
    // The empty-text check lets the constructor's first call set the face even when the glyph
    // equals the still-empty FGlyph.
    if (glyph == FGlyph && !text().isEmpty())
        return;
    FGlyph = glyph;
    setText(Symbol(glyph));
}

QString TGlyphButton::Symbol(const QString& glyph)
{
    static const std::pair<const char16_t*, const char16_t*> map[] = {
        {u"=", u"\u25CF"},             // record (manual)
        {u"\u00A6", u"\u25F7"},        // record by schedule (clock)
        {u"N", u"\u25CE"},             // record by motion
        {u"6", u"\u25BE"},             // menu
        {u"\u00B7", u"\u25B6\u258F"},  // next file
        {u"<", u"\u2026"},             // cut pending
        {u";", u"\u275A\u275A"},       // pause
        {u"4", u"\u25B6"},             // resume
        {u"8", u"\u25B2"},             // fast encode
        {u"7", u"\u25BC"},             // wait encode
        {u"\u00BC", u"\u25D0"},        // filters
    };
    // A linear search over the table; a glyph not listed is shown as it is.
    for (const auto& [g, s] : map)
        if (glyph == QStringView(g))
            return QString::fromUtf16(s);
    return glyph;
}

TShiftBar::TShiftBar(QWidget* parent) : TMyTrackBar(Qt::Horizontal, parent)
{
    setObjectName(QStringLiteral("tbBuffer"));
    setRange(0, 0);
    setFixedHeight(20);
    setTickInterval(25);
    setFocusPolicy(Qt::NoFocus);
}

void TShiftBar::SetSelection(int start, int end)
{
    // Only an end that differs is passed on, so setting the same selection again changes nothing.
    if (start != SelStart())
        SetSelStart(start);
    if (end != SelEnd())
        SetSelEnd(end);
}

void TShiftBar::SetThumbVisible(bool on)
{
    FThumb = on;
    update();
}

// Without time-shift only the thumb goes: the bar and its delay mark stay.
void TShiftBar::paintEvent(QPaintEvent*) { PaintBar(FThumb); }

void TShiftBar::Track(int x)
{
    int position = 0;
    // The value stays where it was when TrackPosition finds the bar too narrow.
    if (TChannelLogic::TrackPosition(x, width(), minimum(), maximum(), position))
        setValue(position);
}

void TShiftBar::mousePressEvent(QMouseEvent* e)
{
    // With the thumb hidden, clicks never move the position, and only the left button starts
    // tracking.
    if (!FThumb || e->button() != Qt::LeftButton)
        return;
    Tracking = true;
    Track(int(e->position().x()));
}

void TShiftBar::mouseMoveEvent(QMouseEvent* e)
{
    if (Tracking)
        Track(int(e->position().x()));
}

void TShiftBar::mouseReleaseEvent(QMouseEvent*) { Tracking = false; }

TMeterStrip::TMeterStrip(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("pMeters"));
    // Every pixel is painted here: the frame in the background colour, the meters over the rest.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    SetMarked(false);
    setFixedWidth(0);
}

void TMeterStrip::SetCount(int count)
{
    // A negative count gives an empty strip; every meter is replaced, so the earlier levels are
    // dropped.
    VUMeters.assign(size_t(std::max(0, count)), TLevelMeter());
    for (TLevelMeter& m : VUMeters)
        m.SetDBFS(48);
    PlaceMeters();
    FitWidth();
    update();
}

// Meters start one pixel in, past the frame: with a width of 12, meter 2 starts at x = 25. The
// height loses both frame rows and is never negative.
QRect TMeterStrip::MeterRect(int i) const { return QRect(1 + i * FMeterWidth, 1, FMeterWidth, std::max(height() - 2, 0)); }

void TMeterStrip::PlaceMeters()
{
    for (size_t i = 0; i < VUMeters.size(); ++i)
        VUMeters[i].SetMeterSize(MeterRect(int(i)).size());
}

void TMeterStrip::SetMeterWidth(int width)
{
    if (width == FMeterWidth)
        return;
    FMeterWidth = width;
    PlaceMeters();
    FitWidth();
    update();
}

// The width is the meters plus both frame pixels: 4 meters of 12 give 50. A strip without meters
// takes no room at all.
void TMeterStrip::FitWidth() { setFixedWidth(Count() > 0 ? FMeterWidth * Count() + 2 : 0); }

// Meter sizes follow the strip's height, so they are set again on each resize.
void TMeterStrip::resizeEvent(QResizeEvent*) { PlaceMeters(); }

void TMeterStrip::SetLevels(const std::vector<int>& raw)
{
    // A raw vector shorter than the meter count leaves the remaining meters at level 0.
    for (size_t i = 0; i < VUMeters.size(); ++i)
        VUMeters[i].SetPosition(VUMeters[i].RawToDBFS(i < raw.size() ? raw[i] : 0));
}

void TMeterStrip::SetMarked(bool marked)
{
    FMarked = marked;
    QPalette p = palette();
    p.setColor(QPalette::Window, marked ? QColor(200, 0, 0) : Qt::black);
    setPalette(p);
    update();
}

void TMeterStrip::ClockTick(bool repaint)
{
    // The meters advance even when the strip is hidden or not repainted, so they keep time.
    for (TLevelMeter& m : VUMeters)
        m.TimerTick();
    if (!repaint || !isVisible())
        return;
    // One update for the strip: the changed band of each meter that moved (a rectangle around
    // them all would repaint most of the strip on every tick).
    QRegion dirty;
    for (size_t i = 0; i < VUMeters.size(); ++i) {
        const QRect r = VUMeters[i].Changes();
        if (!r.isEmpty())
            dirty += r.translated(MeterRect(int(i)).topLeft());
    }
    if (!dirty.isEmpty())
        update(dirty);
}

void TMeterStrip::paintEvent(QPaintEvent* e)
{
    QPainter p(this);
    const QBrush back = palette().brush(QPalette::Window);
    const QRect all = rect();
    // The one-pixel frame around the meters (and the whole strip when it holds none).
    const QRect meters(1, 1, FMeterWidth * Count(), std::max(height() - 2, 0));
    // The frame is filled only when there are no meters or the update reaches the outer ring.
    // Updates from ClockTick lie inside the meters, so they skip the fill.
    if (meters.isEmpty() || !all.adjusted(1, 1, -1, -1).contains(e->rect())) {
        for (const QRect& r : QRegion(all).subtracted(meters))
            p.fillRect(r, back);
    }
    const qreal dpr = devicePixelRatioF();
    for (size_t i = 0; i < VUMeters.size(); ++i) {
        const QRect r = MeterRect(int(i));
        // Only the meters the update touches paint, and each gets the region to clip its own
        // drawing further.
        if (e->region().intersects(r))
            VUMeters[i].Paint(p, r.topLeft(), dpr, e->region());
    }
}

void TMeterStrip::mousePressEvent(QMouseEvent*)
{
    if (OnClick)
        OnClick();
}

TTitleLabel::TTitleLabel(QWidget* parent) : QLabel(parent)
{
    setObjectName(QStringLiteral("lTitle"));
    setAlignment(Qt::AlignCenter);
    // Its own painting wraps the text; the label itself asks the row for no room.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
}

void TTitleLabel::SetTitle(const QString& title)
{
    setText(title);
    setToolTip(title);
}

bool TTitleLabel::Whole() const
{
    const QRect area = contentsRect();
    // The bounding box of the wrapped text in the contents area; if it overflows in either
    // direction, paintEvent draws one elided line instead.
    const QRect needed = fontMetrics().boundingRect(area, Qt::AlignCenter | Qt::TextWordWrap, text());
    return needed.width() <= area.width() && needed.height() <= area.height();
}

void TTitleLabel::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setPen(palette().color(foregroundRole()));
    const QRect area = contentsRect();
    if (Whole())
        p.drawText(area, Qt::AlignCenter | Qt::TextWordWrap, text());
    else
        p.drawText(area, Qt::AlignCenter, fontMetrics().elidedText(text(), Qt::ElideRight, area.width()));
}

TPictureArea::TPictureArea(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("pgm"));
    setAttribute(Qt::WA_OpaquePaintEvent);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setMinimumSize(16, 9);
}

void TPictureArea::SetPicture(const QImage& image)
{
    FPicture = image;
    update();
}

void TPictureArea::SetNotice(const QString& text)
{
    if (text == FNotice)
        return;
    FNotice = text;
    update();
}

void TPictureArea::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    // The widget is marked as painting opaquely, so without a picture every pixel still has to be
    // filled.
    if (FPicture.isNull())
        p.fillRect(rect(), Qt::black);
    else
        p.drawImage(rect(), FPicture);
    if (!FNotice.isEmpty()) {
        QFont f = font();
        f.setBold(true);
        p.setFont(f);
        const QRect box = rect().adjusted(6, 6, -6, -6);
        // The dark backing extends 6 pixels sideways and 4 pixels vertically past the wrapped
        // text, so the notice stays readable over any picture.
        const QRect r = p.boundingRect(box, Qt::AlignCenter | Qt::TextWordWrap, FNotice).adjusted(-6, -4, 6, 4);
        p.fillRect(r, QColor(0, 0, 0, 190));
        p.setPen(QColor(255, 80, 60));
        p.drawText(box, Qt::AlignCenter | Qt::TextWordWrap, FNotice);
    }
}

void TPictureArea::mousePressEvent(QMouseEvent* e)
{
    if (e->button() != Qt::LeftButton)
        return;
    // The press point is the origin for measuring the drag distance in mouseMoveEvent.
    FPressedAt = e->position().toPoint();
    if (OnClick)
        OnClick();
}

void TPictureArea::mouseMoveEvent(QMouseEvent* e)
{
    // An x below 0 means this press has already reported its drag, so each press fires OnDrag at
    // most once.
    if (!(e->buttons() & Qt::LeftButton) || FPressedAt.x() < 0 ||
        (e->position().toPoint() - FPressedAt).manhattanLength() < QApplication::startDragDistance())
        return;
    FPressedAt = QPoint(-1, -1);
    if (OnDrag)
        OnDrag();
}
