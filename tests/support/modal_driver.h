#pragma once
// Widget tests: answering modal dialogs that a call under test opens with exec(), and saving
// pictures of widgets for a person to look at. Header only (needs Qt Widgets).

#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <functional>

// Runs action on the next modal widget once it shows (checked every 10 ms on the event loop the
// modal dialog runs). The action usually fills fields and accepts or rejects the dialog.
inline void OnNextModal(std::function<void(QWidget*)> action, QWidget* notThis = nullptr)
{
    auto* timer = new QTimer;
    timer->setInterval(10);
    QPointer<QWidget> skip(notThis);
    QObject::connect(timer, &QTimer::timeout, [timer, action, skip] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || modal == skip.data())
            return;
        timer->stop();
        timer->deleteLater();
        action(modal);
    });
    timer->start();
}

// Saves a picture of widget as <INGEST_TEST_ARTEFACTS>/<name>.png (nothing when the variable is
// unset). Returns the file name written, or empty.
inline QString SaveGrab(QWidget* widget, const QString& name)
{
    const QString dir = qEnvironmentVariable("INGEST_TEST_ARTEFACTS");
    if (dir.isEmpty())
        return QString();
    QDir().mkpath(dir);
    const QString file = dir + QStringLiteral("/") + name + QStringLiteral(".png");
    return widget->grab().save(file) ? file : QString();
}
