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
    if (TChannelLogic::TrackPosition(x, width(), minimum(), maximum(), position))
        setValue(position);
}

void TShiftBar::mousePressEvent(QMouseEvent* e)
{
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
    setAutoFillBackground(true);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(1, 1, 1, 1);
    row->setSpacing(0);
    SetMarked(false);
    setFixedWidth(0);
}

void TMeterStrip::SetCount(int count)
{
    for (TVUMeter* m : VUMeters)
        delete m;
    VUMeters.clear();
    for (int i = 0; i < std::max(0, count); ++i) {
        auto* m = new TVUMeter(this);
        m->setObjectName(QStringLiteral("VUMeter%1").arg(i));
        m->SetDBFS(48);
        m->setFixedWidth(FMeterWidth);
        m->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
        m->OnClick = [this] {
            if (OnClick)
                OnClick();
        };
        layout()->addWidget(m);
        VUMeters.push_back(m);
    }
    FitWidth();
}

void TMeterStrip::SetMeterWidth(int width)
{
    if (width == FMeterWidth)
        return;
    FMeterWidth = width;
    for (TVUMeter* m : VUMeters)
        m->setFixedWidth(width);
    FitWidth();
}

void TMeterStrip::FitWidth() { setFixedWidth(Count() > 0 ? FMeterWidth * Count() + 2 : 0); }

void TMeterStrip::SetLevels(const std::vector<int>& raw)
{
    for (size_t i = 0; i < VUMeters.size(); ++i)
        VUMeters[i]->SetPosition(VUMeters[i]->RawToDBFS(i < raw.size() ? raw[i] : 0));
}

void TMeterStrip::SetMarked(bool marked)
{
    FMarked = marked;
    QPalette p = palette();
    p.setColor(QPalette::Window, marked ? QColor(200, 0, 0) : Qt::black);
    setPalette(p);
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
    if (FPicture.isNull())
        p.fillRect(rect(), Qt::black);
    else
        p.drawImage(rect(), FPicture);
    if (!FNotice.isEmpty()) {
        QFont f = font();
        f.setBold(true);
        p.setFont(f);
        const QRect box = rect().adjusted(6, 6, -6, -6);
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
    FPressedAt = e->position().toPoint();
    if (OnClick)
        OnClick();
}

void TPictureArea::mouseMoveEvent(QMouseEvent* e)
{
    if (!(e->buttons() & Qt::LeftButton) || FPressedAt.x() < 0 ||
        (e->position().toPoint() - FPressedAt).manhattanLength() < QApplication::startDragDistance())
        return;
    FPressedAt = QPoint(-1, -1);
    if (OnDrag)
        OnDrag();
}
