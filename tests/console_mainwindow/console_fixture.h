#pragma once
// A station of its own for a console widget test: TConfig.ini, a per-user store folder, message
// boxes answered from a script, and grabbed images saved as test artefacts.

#include "fonts.h"
#include "messages.h"
#include "test_station.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QPixmap>
#include <QStringList>
#include <QWidget>
#include <deque>
#include <functional>
#include <gtest/gtest.h>

class ConsoleStation : public TestStation {
public:
    ConsoleStation()
    {
        InstallFontSubstitutes();
        FOldConfig = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(Dir() + QStringLiteral("config")));
        FOldAnswerer = SetMessageAnswerer([this](const TMessageRequest& r) {
            Asked.push_back(r);
            if (Answers.empty())
                return QMessageBox::Ok;
            const QMessageBox::StandardButton a = Answers.front();
            Answers.pop_front();
            return a;
        });
    }
    ~ConsoleStation()
    {
        SetMessageAnswerer(FOldAnswerer);
        qputenv("XDG_CONFIG_HOME", FOldConfig);
    }
    void WriteConfig(const QString& text) const { WriteFile(QStringLiteral("TConfig.ini"), text.toUtf8()); }
    QString ConfigFile() const { return Dir() + QStringLiteral("TConfig.ini"); }
    QStringList AskedTexts() const
    {
        QStringList out;
        for (const TMessageRequest& r : Asked)
            out << r.Text;
        return out;
    }

    std::deque<QMessageBox::StandardButton> Answers;  // answered in order; Ok when none is left
    std::vector<TMessageRequest> Asked;

private:
    QByteArray FOldConfig;
    TMessageAnswerer FOldAnswerer;
};

// Saves a grabbed image of a widget under the test run's artefact folder; returns the image.
inline QImage SaveGrab(QWidget& widget, const QString& name)
{
    const QImage image = widget.grab().toImage();
    const QByteArray dir = qgetenv("INGEST_TEST_ARTEFACTS");
    if (!dir.isEmpty()) {
        QDir().mkpath(QString::fromLocal8Bit(dir));
        image.save(QString::fromLocal8Bit(dir) + u'/' + name + QStringLiteral(".png"));
    }
    return image;
}

// Runs the event loop for a while (painting, timers).
inline void Pump(int ms)
{
    QDeadlineTimer d(ms);
    while (!d.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// Runs the event loop until cond() holds; false when it still does not after ms.
inline bool PumpUntil(const std::function<bool()>& cond, int ms = 10000)
{
    QDeadlineTimer d(ms);
    while (!cond()) {
        if (d.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}
