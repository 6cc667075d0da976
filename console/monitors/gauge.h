#pragma once
// The status bar's CPU and memory gauges: a bar 0 ... 100 with the value as text, coloured by
// load. Interface thread only.

#include <QColor>
#include <QWidget>

class TGauge : public QWidget {
public:
    explicit TGauge(QWidget* parent = nullptr);

    int Value() const { return FValue; }
    void SetValue(int value);  // held within 0 ... 100
    QColor ForeColor() const { return FForeColor; }
    void SetForeColor(const QColor& color);

    QSize sizeHint() const override { return {100, 20}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int FValue = 0;
    QColor FForeColor;
};

// The colour of a gauge value: below 60 light green, 60 ... 79 yellow, 80 and more red.
QColor GaugeColor(int value);
// Moves a gauge half way towards the target (integer steps, so it stops one short of a target
// one away) and colours it by its new value.
void UpdateGauge(TGauge& gauge, int target);
