#include "gauge.h"

#include <QPainter>
#include <algorithm>

TGauge::TGauge(QWidget* parent) : QWidget(parent), FForeColor(GaugeColor(0)) { setMinimumHeight(12); }

void TGauge::SetValue(int value)
{
    value = std::clamp(value, 0, 100);
    if (value == FValue)
        return;
    FValue = value;
    update();
}

void TGauge::SetForeColor(const QColor& color)
{
    if (color == FForeColor)
        return;
    FForeColor = color;
    update();
}

void TGauge::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const QRect r = rect().adjusted(1, 3, -1, -3);
    p.fillRect(r, QColor(32, 32, 32));
    QRect bar = r;
    bar.setWidth(r.width() * FValue / 100);
    p.fillRect(bar, FForeColor);
    p.setPen(QColor(96, 96, 96));
    p.drawRect(r.adjusted(0, 0, -1, -1));
    // Legible on the bar and on the dark trough alike.
    const QString text = QString::number(FValue) + u'%';
    p.setPen(Qt::black);
    p.drawText(r.translated(1, 1), Qt::AlignCenter, text);
    p.setPen(Qt::white);
    p.drawText(r, Qt::AlignCenter, text);
}

QColor GaugeColor(int value)
{
    if (value < 60)
        return QColor(128, 255, 128);
    if (value < 80)
        return QColor(255, 255, 0);
    return QColor(255, 0, 0);
}

void UpdateGauge(TGauge& gauge, int target)
{
    const int c = gauge.Value();
    int value = c;
    if (target > c)
        value = c + (target - c) / 2;
    else if (target < c)
        value = c - (c - target) / 2;
    gauge.SetValue(value);
    gauge.SetForeColor(GaugeColor(gauge.Value()));
}
