#pragma once
// A station for the editor's widget tests: two virtual cards and a monitor, the channel file of
// channel 4, answered message boxes, ingest-ctl, and pictures of the dialog.

#include "capture_station.h"
#include "event_wait.h"
#include "messages.h"
#include "station.h"
#include "test_station.h"
#include "virtual_cards.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QWidget>

inline QStringList Items(const QComboBox* combo)
{
    QStringList items;
    for (int i = 0; combo && i < combo->count(); ++i)
        items << combo->itemText(i);
    return items;
}

inline QByteArray ReadAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Saves a picture of the widget into the test run's artefacts folder.
inline void Grab(QWidget& w, const char* name)
{
    const QString dir = qEnvironmentVariable("INGEST_TEST_ARTEFACTS");
    if (dir.isEmpty())
        return;
    QDir().mkpath(dir);
    w.grab().save(dir + u'/' + QString::fromLatin1(name) + QStringLiteral(".png"));
}

class EditorStation : public ::testing::Test {
protected:
    void SetUp() override
    {
        Station.WriteFile(QStringLiteral("TConfig.ini"), "[VirtualCards]\nCount=2\nMonitors=1\nModes=Test 320x240 25,Test 320x240 29.97\n");
        ResetStationCache();
        QString error;
        ASSERT_TRUE(ApplyStationCaptureSettings(&error)) << error.toStdString();
        FOldAnswerer = SetMessageAnswerer([this](const TMessageRequest& r) {
            Messages << r.Text;
            return QMessageBox::Ok;
        });
    }
    void TearDown() override
    {
        SetMessageAnswerer(FOldAnswerer);
        capture::VirtualCardControl::Remove(Station.Namespace().toStdString());
    }
    void Answer(TMessageAnswerer answerer) { SetMessageAnswerer(std::move(answerer)); }
    QString ChannelFile() const { return Station.Dir() + QStringLiteral("Channels/Rec4.ini"); }
    void WriteChannel(const QByteArray& text) const { Station.WriteFile(QStringLiteral("Channels/Rec4.ini"), text); }
    // Runs ingest-ctl of this build with the station's environment; its exit code.
    int Ctl(const QStringList& args) const
    {
        QProcess p;
        p.start(TestBinDir() + QStringLiteral("ingest-ctl"), args);
        return p.waitForFinished(20000) && p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }

    TestStation Station;
    QStringList Messages;  // texts of the message boxes answered so far

private:
    TMessageAnswerer FOldAnswerer;
};
