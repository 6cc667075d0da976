#include "timecode_display.h"

#include "protocol.h"
#include "styles.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <algorithm>

namespace {
// Calls a handler on a left click of the label it is installed on.
class TClickFilter : public QObject {
public:
    TClickFilter(std::function<void()> onClick, QObject* parent) : QObject(parent), FOnClick(std::move(onClick)) {}
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::MouseButtonRelease && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
            FOnClick();
            return true;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> FOnClick;
};

// The widest of the separators a display shows (":", "." or ";"; faces draw them differently).
int SeparatorAdvance(const QFontMetrics& m) { return std::max({m.horizontalAdvance(u':'), m.horizontalAdvance(u'.'), m.horizontalAdvance(u';')}); }

QLabel* MakeLabel(QWidget* parent, const char* name, const QString& text)
{
    auto* l = new QLabel(text, parent);
    l->setObjectName(QString::fromLatin1(name));
    l->setAlignment(Qt::AlignCenter);
    // The digits, not the face's line height, must fit the frame: a face with a tall line (room
    // for marks above and below) would otherwise force the frame higher or the digits smaller.
    l->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Ignored);
    return l;
}
}  // namespace

TTimeCodeParts SplitTimeCode(const QString& text)
{
    // Fetch: a missing separator gives an empty part and leaves the rest, so a text without
    // separators ends up whole in the last field.
    QString w = text;
    TTimeCodeParts p;
    p.H = w.indexOf(u':') == 2 ? Fetch(w, QStringLiteral(":")) : Fetch(w, QStringLiteral(";"));
    p.M = Fetch(w, QStringLiteral(":"));
    p.S = w.indexOf(u'.') == 2 ? Fetch(w, QStringLiteral(".")) : Fetch(w, QStringLiteral(":"));
    p.F = w;
    return p;
}

TTimeCode::TTimeCode(QWidget* parent)
    : QFrame(parent), lH(MakeLabel(this, "lH", QStringLiteral("00"))), lM(MakeLabel(this, "lM", QStringLiteral("00"))),
      lS(MakeLabel(this, "lS", QStringLiteral("00"))), lF(MakeLabel(this, "lF", QStringLiteral("00"))),
      L1(MakeLabel(this, "L1", QStringLiteral(":"))), L2(MakeLabel(this, "L2", QStringLiteral(":"))), L3(MakeLabel(this, "L3", QStringLiteral(".")))
{
    setLayoutDirection(Qt::LeftToRight);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    for (QLabel* l : {lH, L1, lM, L2, lS, L3, lF})
        row->addWidget(l);
    row->addStretch(1);
    resize(203, 51);
}

void TTimeCode::SetCaption(const QString& s)
{
    FCaption = s;
    const TTimeCodeParts p = SplitTimeCode(s);
    if (lH->text() != p.H)
        lH->setText(p.H);
    if (lM->text() != p.M)
        lM->setText(p.M);
    if (lS->text() != p.S)
        lS->setText(p.S);
    lF->setText(p.F);
}

void TTimeCode::SetColor(const QColor& c)
{
    for (QLabel* l : {lH, lM, lS, lF, L1, L2, L3}) {
        QPalette pal = l->palette();
        pal.setColor(QPalette::WindowText, c);
        l->setPalette(pal);
    }
}

void TTimeCode::resizeEvent(QResizeEvent* event)
{
    QFrame::resizeEvent(event);
    FrameResize();
}

void TTimeCode::FrameResize()
{
    const int fw = width();
    const int fh = height();
    if (fw <= 0 || fh <= 0)
        return;
    QFont f = lH->font();
    int size = std::max(f.pixelSize(), 6);
    // The row as laid out below: four fields of "00" and three separators in the smaller face,
    // each with its 2-pixel margin, so the fields never run into each other or off the frame.
    const auto rowWidth = [&](int px) {
        QFont big = f, small = f;
        big.setPixelSize(px);
        small.setPixelSize(std::max(px - 8, 8));
        return 4 * (QFontMetrics(big).horizontalAdvance(QStringLiteral("00")) + 2) + 3 * (SeparatorAdvance(QFontMetrics(small)) + 2);
    };
    auto fits = [&](int px, bool strictlyLess) {
        QFont t = f;
        t.setPixelSize(px);
        const QFontMetrics m(t);
        const int w = rowWidth(px);
        const int h = m.tightBoundingRect(QStringLiteral("00")).height() + 2;
        return strictlyLess ? (w < fw && h < fh) : (w <= fw && h <= fh);
    };
    // Grow while it fits, shrink while it does not; each loop also ends when the font stops
    // changing its measure (a face that does not scale) or reaches a sane bound.
    for (int guard = 0; guard < 1000 && size < 2000 && fits(size, true); ++guard)
        ++size;
    for (int guard = 0; guard < 2000 && size > 6 && !fits(size, false); ++guard)
        --size;
    f.setPixelSize(size);
    lH->setFont(f);
    const QFontMetrics m(f);
    const int fieldWidth = m.horizontalAdvance(QStringLiteral("00")) + 2;
    QFont small = f;
    small.setPixelSize(std::max(size - 8, 8));
    for (QLabel* l : {lH, lM, lS, lF})
        l->setFixedWidth(fieldWidth);
    lM->setFont(f);
    lS->setFont(f);
    lF->setFont(small);
    for (QLabel* l : {L1, L2, L3})
        l->setFont(small);
    const int sepWidth = SeparatorAdvance(QFontMetrics(small)) + 2;
    for (QLabel* l : {L1, L2, L3})
        l->setFixedWidth(sepWidth);
    const int margin = std::max((fw - 3 * fieldWidth - fieldWidth - 3 * sepWidth) / 2, 0);
    layout()->setContentsMargins(margin, 0, 0, 0);
}

TTimeCode* CreateTimeCode(const QString& name, const QString& hint, const QString& fontName, QWidget* parent, int, bool dotLast,
                          std::function<void()> onClick)
{
    auto* t = new TTimeCode(parent);
    t->setObjectName(name);
    t->setToolTip(hint);
    t->setFrameStyle(QFrame::NoFrame);
    t->setFocusPolicy(Qt::NoFocus);
    t->setAutoFillBackground(true);
    QPalette pal = t->palette();
    pal.setColor(QPalette::Window, PanelColor());
    t->setPalette(pal);
    if (!fontName.isEmpty()) {
        for (QLabel* l : {t->lH, t->lM, t->lS, t->lF, t->L1, t->L2, t->L3}) {
            QFont f = l->font();
            f.setFamily(fontName);
            f.setBold(true);
            l->setFont(f);
        }
    }
    t->SetColor(StyleFontColor());
    t->L3->setText(dotLast ? QStringLiteral(".") : QStringLiteral(";"));
    if (onClick) {
        auto* filter = new TClickFilter(std::move(onClick), t);
        for (QLabel* l : {t->lH, t->lM, t->lS, t->lF, t->L1, t->L2, t->L3}) {
            l->setCursor(Qt::PointingHandCursor);
            l->installEventFilter(filter);
        }
    }
    if (parent && parent->layout())
        parent->layout()->addWidget(t);
    t->FrameResize();
    return t;
}
