#include "standin_panel.h"

#include "enginecommands.h"

#include <QLabel>
#include <QVBoxLayout>

TStandInPanel::TStandInPanel(QWidget* parent) : TChannelPanel(parent), FTitle(new QLabel(this)), FState(new QLabel(this)), FBody(new QWidget(this))
{
    setFrameStyle(QFrame::Box | QFrame::Plain);
    setLineWidth(1);
    setMinimumSize(60, 40);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(3, 3, 3, 3);
    layout->setSpacing(2);
    FTitle->setAlignment(Qt::AlignCenter);
    QFont f = FTitle->font();
    f.setBold(true);
    FTitle->setFont(f);
    FBody->setObjectName(QStringLiteral("pgm"));
    FBody->setAutoFillBackground(true);
    QPalette pal = FBody->palette();
    pal.setColor(QPalette::Window, QColor(16, 16, 16));
    FBody->setPalette(pal);
    FState->setAlignment(Qt::AlignCenter);
    layout->addWidget(FTitle);
    layout->addWidget(FBody, 1);
    layout->addWidget(FState);
    connect(this, &QObject::objectNameChanged, this, [this] { ShowState(); });
    ShowState();
}

void TStandInPanel::ShowState()
{
    FTitle->setText(Name().isEmpty() ? QStringLiteral("Channel") : Name());
    static const char* const names[] = {"Stopped", "Cut pending", "Recording", "Paused"};
    QString state = FCaptureState >= 0 && FCaptureState <= 3 ? QString::fromLatin1(names[FCaptureState]) : QString::number(FCaptureState);
    if (!FInitialised)
        state = QStringLiteral("Waiting");
    if (FClosed)
        state = QStringLiteral("Closed");
    FState->setText(state + QStringLiteral(" (no engine)"));
}

void TStandInPanel::Init(const TConsoleConfig&)
{
    FInitialised = true;
    FCalls << QStringLiteral("Init");
    ShowState();
}

void TStandInPanel::SendMessage(const QString& text) { FSent << text; }

void TStandInPanel::ClickStart()
{
    FCalls << QStringLiteral("ClickStart");
    SendMessage(EngineCommandText(TCommandWord::StartStop, QString::number(FTimeShift)));
}

void TStandInPanel::SwitchToNextFile() { SendMessage(EngineCommandText(TCommandWord::Cut)); }

void TStandInPanel::SendStopClose() { SendMessage(EngineCommandText(TCommandWord::StopClose)); }

void TStandInPanel::StopClose()
{
    FClosed = true;
    FCalls << EngineCommandText(TCommandWord::StopClose);
    ShowState();
}

void TStandInPanel::SelectMe(bool select)
{
    FSelected = select;
    if (select)
        SetSelectedPanel(this);
    else if (SelectedPanel() == this)
        SetSelectedPanel(nullptr);
    setStyleSheet(select ? QStringLiteral("TStandInPanel { border: 1px solid red; }") : QString());
}

void TStandInPanel::ShowSettings(bool admin) { FCalls << (admin ? QStringLiteral("ShowSettings(admin)") : QStringLiteral("ShowSettings")); }

void TStandInPanel::ShowStatistics()
{
    FCalls << QStringLiteral("ShowStatistics");
    SendMessage(EngineCommandText(TCommandWord::InputInfo));
}

void TStandInPanel::SetCaptureState(int state)
{
    FCaptureState = state;
    ShowState();
}
