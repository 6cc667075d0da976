#pragma once
// Small controls of the channel panel: glyph buttons, the time-shift bar with its selection, the
// level meters and the picture area.
//
// Interface thread only.

#include <QImage>
#include "trackbar.h"
#include "vumeter.h"

#include <QLabel>
#include <QSlider>
#include <QToolButton>
#include <QWidget>
#include <functional>
#include <vector>

// A button whose caption is a symbol-font glyph character: Caption() keeps the glyph (what the
// rest of the console and the tests read), the face shows a matching Unicode symbol.
class TGlyphButton : public QToolButton {
public:
    explicit TGlyphButton(const QString& name, const QString& glyph, const QString& hint, QWidget* parent);
    QString Caption() const { return FGlyph; }
    void SetCaption(const QString& glyph);
    // The Unicode symbol painted for a glyph character.
    static QString Symbol(const QString& glyph);

private:
    QString FGlyph;
};

// The time-shift bar: the console's track bar with positions Min..0 (frames), the selection as
// the recording's delay, and the panel's own tracking: while a button is held the position
// follows the mouse.
class TShiftBar : public TMyTrackBar {
public:
    explicit TShiftBar(QWidget* parent);
    void SetSelection(int start, int end);
    // Whether the thumb is shown (the bar itself always is).
    void SetThumbVisible(bool on);

protected:
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;

private:
    void Track(int x);
    bool FThumb = true;
};

// The level meters: one vertical meter per audio channel, 12 pixels wide, on the 48 dB scale,
// right-aligned in creation order. Its background shows the audio-monitor mark (red).
// The strip draws all its meters itself: one update and one paint per tick of the meters' clock
// for the whole strip, covering only the changed bands of the meters that moved.
class TMeterStrip : public QWidget, private TMeterClockClient {
public:
    explicit TMeterStrip(QWidget* parent);
    void SetCount(int count);
    int Count() const { return int(VUMeters.size()); }
    // Raw levels 0..32767, one per meter.
    void SetLevels(const std::vector<int>& raw);
    void SetMarked(bool marked);
    bool Marked() const { return FMarked; }
    // Width of each meter (12 pixels unless the panel is narrow).
    void SetMeterWidth(int width);
    int MeterWidth() const { return FMeterWidth; }
    // Where meter i lies in the strip.
    QRect MeterRect(int i) const;
    std::function<void()> OnClick;  // a click anywhere on the strip

    std::vector<TLevelMeter> VUMeters;

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    void ClockTick(bool repaint) override;
    void PlaceMeters();
    void FitWidth();
    bool FMarked = false;
    int FMeterWidth = 12;
};

// The channel's title: word-wrapped to its area; a title the area cannot hold whole shows on one
// line shortened with an ellipsis (its tool tip keeps the whole text). text() is the whole title.
class TTitleLabel : public QLabel {
public:
    explicit TTitleLabel(QWidget* parent);
    void SetTitle(const QString& title);
    // Whether the area holds the whole title (else it is shortened).
    bool Whole() const;

protected:
    void paintEvent(QPaintEvent* e) override;
};

// The picture area: shows the last preview picture stretched to the area, and a notice over it
// when the panel has something to say (engine lost, mailbox held elsewhere).
class TPictureArea : public QWidget {
public:
    explicit TPictureArea(QWidget* parent);
    void SetPicture(const QImage& image);  // shown until the next one; the image is not copied
    void SetNotice(const QString& text);
    const QString& Notice() const { return FNotice; }
    std::function<void()> OnClick;
    // The left button pressed here moved beyond the drag distance.
    std::function<void()> OnDrag;

protected:
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;

private:
    QPoint FPressedAt{-1, -1};
    QImage FPicture;
    QString FNotice;
};
