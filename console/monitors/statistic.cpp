#include "statistic.h"

#include <QPlainTextEdit>
#include <QPointer>
#include <QVBoxLayout>

namespace {
QPointer<TfStatistic>& Current()
{
    static QPointer<TfStatistic> window;
    return window;
}
}  // namespace

TfStatistic::TfStatistic(QWidget* parent) : QDialog(parent), mmoLog(new QPlainTextEdit(this))
{
    setObjectName(QStringLiteral("fStatistic"));
    setWindowTitle(QStringLiteral("Statistics"));
    setFixedSize(645, 309);
    mmoLog->setObjectName(QStringLiteral("mmoLog"));
    mmoLog->setReadOnly(true);
    mmoLog->setFrameStyle(QFrame::NoFrame);
    QFont font(QStringLiteral("Tahoma"));
    font.setPixelSize(16);
    mmoLog->setFont(font);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(mmoLog);
    Current() = this;
}

TfStatistic::~TfStatistic()
{
    if (Current() == this)
        Current() = nullptr;
}

void TfStatistic::SetText(const QString& text)
{
    QString t = text;
    t.replace(QStringLiteral("#CRLF"), QStringLiteral("\n"));
    mmoLog->setPlainText(t);
}

QString TfStatistic::Text() const { return mmoLog->toPlainText(); }

void TfStatistic::ShowWindow()
{
    show();
    raise();
    activateWindow();
}

TfStatistic* StatisticWindow() { return Current(); }
