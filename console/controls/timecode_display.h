#pragma once
// TTimeCode: a time display that splits a timecode text ("01:02:03.04" or the day form
// "01;02:00:05") into four number fields and scales its font to the frame.
//
// Interface thread only.

#include <QFrame>
#include <functional>

class QLabel;
class QGridLayout;

class TTimeCode : public QFrame {
public:
    explicit TTimeCode(QWidget* parent = nullptr);

    // Stores the text and distributes it over the four fields.
    void SetCaption(const QString& s);
    const QString& GetCaption() const { return FCaption; }
    // Font colour of all seven labels.
    void SetColor(const QColor& c);
    // Scales the fonts to the frame (also on every resize).
    void FrameResize();

    QLabel* lH;
    QLabel* lM;
    QLabel* lS;
    QLabel* lF;
    QLabel* L1;
    QLabel* L2;
    QLabel* L3;

    QSize sizeHint() const override { return {203, 51}; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QString FCaption;
};

// The four parts of a caption as the display shows them (hours, minutes, seconds, frames).
struct TTimeCodeParts {
    QString H, M, S, F;
};
TTimeCodeParts SplitTimeCode(const QString& text);

// Makes a display: name, hint (shown as a tool tip), font name (bold, when given), parent and
// its layout cell filled, "." (dotLast) or ";" between the third and fourth field, and a click
// handler that every label gets (with the hand cursor). The layout value is accepted and not
// used. Background: the console's panel colour; text: the style's font colour.
TTimeCode* CreateTimeCode(const QString& name, const QString& hint, const QString& fontName, QWidget* parent, int layout, bool dotLast,
                          std::function<void()> onClick);
