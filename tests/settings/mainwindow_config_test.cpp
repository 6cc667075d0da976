// "Config..." of the real main window with the real settings dialog: the follow-up reaches every
// panel and a restart-worthy change ends in the restart question.
#include "access.h"
#include "ingest.h"
#include "ingest_config.h"
#include "messages.h"
#include "modal_driver.h"
#include "registry.h"
#include "standin_panel.h"
#include "test_station.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

TEST(MainWindowConfig, FollowUpAndRestartQuestion)
{
    TestStation station;
    QTemporaryDir home;
    qputenv("XDG_CONFIG_HOME", home.path().toUtf8());
    station.WriteFile("TConfig.ini", "[Settings]\nRows=1\nColumns=2\nChannels=2\nTitle=Day\n");
    const QString key = TRegistryStore::ProgramKey("IngestConfigTest", "");
    QStringList asked;
    SetMessageAnswerer([&](const TMessageRequest& r) {
        asked << r.Text;
        return QMessageBox::No;  // "Restart Ingest?" No keeps the window
    });
    TIngestParts parts;
    parts.ConfigFile = station.Dir() + "TConfig.ini";
    parts.RegistryKey = key;
    parts.FreeSpace = [](const QString&) { return qint64(100) << 30; };
    parts.ConfigDialog = [](QWidget* parent, TConsoleConfig& config, int concurrent, bool& needRestart) {
        return ConfigDialog(parent, dynamic_cast<TfIngest*>(parent)->Store(), config, concurrent, needRestart);
    };
    TfIngest w(std::move(parts));
    ASSERT_EQ(w.ChannelFrames().size(), 2u);

    OnNextModal([](QWidget* d) {
        auto* c = qobject_cast<TfIngestConfig*>(d);
        ASSERT_TRUE(c);
        c->eTitle->setText("Evening");
        c->cbFilters->click();
        c->vleUsers->item(1, 1)->setText("op1");
        c->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    });
    w.ShowConfig();
    EXPECT_EQ(w.findChild<QLabel*>("lTitle")->text(), QString("Evening"));
    const auto sent = [&](int i) { return static_cast<TStandInPanel*>(w.ChannelFrames()[size_t(i)])->Sent(); };
    EXPECT_EQ(sent(0), (QStringList{"SetUserPas:", "Filters:0"}));
    EXPECT_EQ(sent(1), (QStringList{"SetUserPas:" + ScrambleText("op1"), "Filters:0"}));
    EXPECT_EQ(asked, QStringList{"Restart Ingest?"}) << "the filter switch needs a restart";
    SetMessageAnswerer({});
}

}  // namespace
