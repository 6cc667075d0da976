#include "channel_widgets.h"

#include "channel_logic.h"

#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionSlider>
#include <algorithm>
#include <cmath>

TGlyphButton::TGlyphButton(const QString& name, const QString& glyph, const QString& hint, QWidget* parent)
    : QToolButton(parent)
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
        {u"=", u"\u25CF"},       // record (manual)
        {u"\u00A6", u"\u25F7"},  // record by schedule (clock)
        {u"N", u"\u25CE"},       // record by motion
        {u"6", u"\u25BE"},       // menu
        {u"\u00B7", u"\u25B6\u258F"},  // next file
        {u"<", u"\u2026"},       // cut pending
        {u";", u"\u275A\u275A"}, // pause
        {u"4", u"\u25B6"},       // resume
        {u"8", u"\u25B2"},       // fast encode
        {u"7", u"\u25BC"},       // wait encode
        {u"\u00BC", u"\u25D0"},  // filters
    };
    for (const auto& [g, s] : map)
        if (glyph == QStringView(g))
            return QString::fromUtf16(s);
    return glyph;
}

TShiftBar::TShiftBar(QWidget* parent) : QSlider(Qt::Horizontal, parent)
{
    setObjectName(QStringLiteral("tbBuffer"));
    setRange(0, 0);
    setFixedHeight(20);
    setTickInterval(25);
    setFocusPolicy(Qt::NoFocus);
}

void TShiftBar::SetSelection(int start, int end)
{
    if (start == FSelStart && end == FSelEnd)
        return;
    FSelStart = start;
    FSelEnd = end;
    update();
}

void TShiftBar::SetThumbVisible(bool on)
{
    FThumb = on;
    update();
}

void TShiftBar::paintEvent(QPaintEvent* e)
{
    QPainter p(this);
    p.fillRect(rect(), palette().window());
    const int span = std::max(1, maximum() - minimum());
    auto xOf = [&](int v) { return 11 + int(double(v - minimum()) / span * std::max(0, width() - 22)); };
    const int mid = height() / 2;
    p.fillRect(QRect(11, mid - 2, std::max(0, width() - 22), 4), QColor(40, 40, 40));
    if (FSelStart != FSelEnd || FSelStart != 0) {
        const int a = xOf(std::min(FSelStart, FSelEnd)), b = xOf(std::max(FSelStart, FSelEnd));
        p.fillRect(QRect(a, mid - 4, std::max(2, b - a), 8), QColor(0, 120, 215));
    }
    if (FThumb) {
        const int x = xOf(value());
        p.setBrush(QColor(220, 220, 220));
        p.setPen(QColor(90, 90, 90));
        p.drawRect(QRect(x - 6, 2, 12, height() - 5));
    }
    (void)e;
}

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
    FTracking = true;
    Track(int(e->position().x()));
}

void TShiftBar::mouseMoveEvent(QMouseEvent* e)
{
    if (FTracking)
        Track(int(e->position().x()));
}

void TShiftBar::mouseReleaseEvent(QMouseEvent*)
{
    FTracking = false;
}

TMeterStrip::TMeterStrip(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("pMeters"));
    setAutoFillBackground(false);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
}

void TMeterStrip::SetCount(int count)
{
    FLevels.assign(size_t(std::max(0, count)), 0);
    setFixedWidth(12 * Count() + (Count() > 0 ? 2 : 0));
    updateGeometry();
    update();
}

int TMeterStrip::RawToDBFS(int raw)
{
    if (raw <= 0)
        return 0;
    const double db = 48 + 20 * std::log10(double(std::min(raw, 32768)) / 32768.0);
    return std::clamp(int(std::lround(db)), 0, 48);
}

void TMeterStrip::SetLevels(const std::vector<int>& raw)
{
    bool changed = false;
    for (size_t i = 0; i < FLevels.size(); ++i) {
        const int v = RawToDBFS(i < raw.size() ? raw[i] : 0);
        if (v != FLevels[i]) {
            FLevels[i] = v;
            changed = true;
        }
    }
    if (changed)
        update();
}

void TMeterStrip::SetMarked(bool marked)
{
    if (marked == FMarked)
        return;
    FMarked = marked;
    update();
}

QSize TMeterStrip::sizeHint() const
{
    return QSize(12 * Count() + (Count() > 0 ? 2 : 0), 60);
}

void TMeterStrip::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), FMarked ? QColor(160, 0, 0) : Qt::black);
    const int h = height() - 4;
    for (size_t i = 0; i < FLevels.size(); ++i) {
        const int x = 2 + int(i) * 12;
        const int lit = h * FLevels[i] / 48;
        const int hot = h * 42 / 48;  // the top 6 dB
        for (int y = 0; y < lit; y += 3) {
            const QColor c = y >= hot ? QColor(230, 30, 30) : (y >= h * 36 / 48 ? QColor(230, 200, 0) : QColor(0, 200, 0));
            p.fillRect(QRect(x, height() - 2 - y - 2, 9, 2), c);
        }
    }
}

void TMeterStrip::mousePressEvent(QMouseEvent*)
{
    if (OnClick)
        OnClick();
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
    if (e->button() == Qt::LeftButton && OnClick)
        OnClick();
}
