#pragma once
// Small controls of the channel panel: glyph buttons, the time-shift bar with its selection, the
// level meters and the picture area.
//
// Interface thread only.

#include <QImage>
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

// The time-shift bar: positions Min..0 (frames), a selection drawn as a band (the recording's
// delay), and tracking that follows the mouse while a button is held.
class TShiftBar : public QSlider {
public:
    explicit TShiftBar(QWidget* parent);
    void SetSelection(int start, int end);
    int SelStart() const { return FSelStart; }
    int SelEnd() const { return FSelEnd; }
    // Whether the thumb is shown (the bar itself always is).
    void SetThumbVisible(bool on);

protected:
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;

private:
    void Track(int x);
    int FSelStart = 0, FSelEnd = 0;
    bool FTracking = false;
    bool FThumb = true;
};

// The level meters: one vertical bar per audio channel, 12 pixels wide, on a 48 dB scale.
class TMeterStrip : public QWidget {
public:
    explicit TMeterStrip(QWidget* parent);
    void SetCount(int count);
    int Count() const { return int(FLevels.size()); }
    // Raw levels 0..32767, one per meter; repaints only when a shown position changes.
    void SetLevels(const std::vector<int>& raw);
    void SetMarked(bool marked);
    bool Marked() const { return FMarked; }
    // Meter position (0..48) of a raw level.
    static int RawToDBFS(int raw);
    std::function<void()> OnClick;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;

private:
    std::vector<int> FLevels;  // positions 0..48
    bool FMarked = false;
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

protected:
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;

private:
    QImage FPicture;
    QString FNotice;
};
