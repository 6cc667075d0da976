#pragma once
// The statistics window: the input information an engine reports ("InputInfo"), shown without
// being modal. One window for the console, made by the main window; a channel panel fills it
// when its engine answers and shows it.
//
// Interface thread only.

#include <QDialog>

class QPlainTextEdit;

class TfStatistic : public QDialog {
public:
    explicit TfStatistic(QWidget* parent = nullptr);
    ~TfStatistic() override;

    // Replaces the text; "#CRLF" in an engine's reply becomes a line break.
    void SetText(const QString& text);
    QString Text() const;
    // Shows the window (not modal) and brings it to the front.
    void ShowWindow();

private:
    QPlainTextEdit* mmoLog;
};

// The console's statistics window, none before the main window made it (or after it is gone).
TfStatistic* StatisticWindow();
