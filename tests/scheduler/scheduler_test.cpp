#include "messages.h"
#include "modal_driver.h"
#include "newschedule_dialog.h"
#include "scheduler_frame.h"
#include "scheduler_logic.h"
#include "test_station.h"
#include "timing_dialog.h"
#include "inifile.h"

#include <QDate>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QToolButton>
#include <QTreeWidget>
#include <gtest/gtest.h>

namespace {

const QString kSatMonFri = QStringLiteral("S M   F");

QStringList Captions(const TSchedulerList& list)
{
    QStringList out;
    for (const TScheduleEntry& e : list.Rows())
        out << e.Day + u';' + e.Start + u';' + e.End;
    return out;
}

TEST(SchedulerList, LoadsSortsAndSelectsTheFirstEntry)
{
    TSchedulerList list;
    for (const QString& empty : {QString(), QStringLiteral(";;;"), QStringLiteral("S      ;08:00;09:00")}) {
        list.Load(empty);
        EXPECT_TRUE(list.Rows().isEmpty()) << empty.toStdString();
        EXPECT_EQ(list.Selected(), -1);
        EXPECT_EQ(list.Text(), QString());
    }
    // The first entry of the string is a date: after sorting it is last, and still selected.
    list.Load("1401/05/20;22:00;23:59@S M   F;12:00;13:00@2022/08/11;06:00;07:00@SSMTWTF;08:00;09:00@");
    EXPECT_EQ(Captions(list), (QStringList{"SSMTWTF;08:00;09:00", "S M   F;12:00;13:00", "1401/05/20;22:00;23:59", "2022/08/11;06:00;07:00"}));
    EXPECT_EQ(list.Selected(), 2);
    EXPECT_FALSE(list.Conflict());
    EXPECT_EQ(list.Text(), "SSMTWTF;08:00;09:00@S M   F;12:00;13:00@1401/05/20;22:00;23:59@2022/08/11;06:00;07:00@");
}

TEST(SchedulerList, AddUpdateDeleteKeepOrderSelectionAndConflict)
{
    TSchedulerList list;
    list.Load("S      ;08:00;12:00@");
    EXPECT_FALSE(list.Add({"SS     ", "12:00", "13:00"})) << "starting when the other ends is no conflict";
    EXPECT_TRUE(list.Add({"SS     ", "11:00", "13:00"}));
    EXPECT_EQ(list.Selected(), 1) << "the new row, sorted between the others";
    ASSERT_TRUE(list.DeleteSelected());
    EXPECT_FALSE(list.Conflict());
    EXPECT_EQ(list.Selected(), 1) << "the row now at the deleted index";
    list.Select(1);
    ASSERT_TRUE(list.DeleteSelected());
    EXPECT_EQ(list.Selected(), 0) << "past the end: the last row";
    // Update moves the row to its place.
    list.Add({" S     ", "20:00", "21:00"});
    list.Select(1);
    ASSERT_TRUE(list.Update({" S     ", "06:00", "07:00"}));
    EXPECT_EQ(Captions(list), (QStringList{" S     ;06:00;07:00", "S      ;08:00;12:00"}));
    EXPECT_EQ(list.Selected(), 0);
    list.Select(-1);
    EXPECT_FALSE(list.Update({"S      ", "00:00", "01:00"}));
    EXPECT_FALSE(list.DeleteSelected());
    // One-time entries never conflict, even on the same date.
    list.Load("2022/08/11;08:00;12:00@2022/08/11;09:00;10:00@");
    EXPECT_FALSE(list.Conflict());
}

TEST(SchedulerControls, TextsOfTheEditingControls)
{
    EXPECT_EQ(DayField({true, false, true, false, false, false, true}), kSatMonFri);
    EXPECT_EQ(DayField({}), QString(7, u' '));
    EXPECT_EQ(DayField(DayFlags("SSMTWTF")), QString("SSMTWTF"));
    EXPECT_EQ(DayFlags("S"), (TDayFlags{true, false, false, false, false, false, false}));
    EXPECT_EQ(TimeText(8, 5), QString("08:05"));
    EXPECT_EQ(TimeHours("23:59"), 23);
    EXPECT_EQ(TimeMinutes("23:59"), 59);
    EXPECT_EQ(TimeHours("xx:30"), 0);
    EXPECT_EQ(TimeMinutes("08"), 0);
    struct {
        const char* in;
        const char* out;
    } dates[] = {{"2022/08/11", "2022/08/11"}, {"1401/12/31", "1401/12/31"}, {"2022/13/01", "1401/01/01"}, {"2022/ab/01", "1401/01/01"},
                 {"2022/08/32", "1401/01/01"}, {"2022/08/", "2022/08/"},     {"2022//", "1401/01/01"}};
    for (const auto& d : dates)
        EXPECT_EQ(CheckedDateText(d.in), QString(d.out)) << d.in;
    // The empty schedule still sends the three numbers, each followed by "@".
    EXPECT_EQ(TimingsMessages({1, 5, 20, ""}), (QStringList{"SetTimings:1@5@20@", "ReloadTiming"}));
    EXPECT_EQ(TimingsMessages({0, 1, 10, "S      ;08:00;09:00@"})[0], QString("SetTimings:0@1@10@S      ;08:00;09:00@"));
}

// Answers the next entry dialog: days to switch off (by index), times, OK.
void AnswerEntry(std::vector<int> daysOff, int hStart, int hEnd, bool oneTime = false, QString date = {})
{
    OnNextModal([=](QWidget* w) {
        auto* d = qobject_cast<TfNewSchedulAdd*>(w);
        ASSERT_TRUE(d);
        d->pc->setCurrentIndex(oneTime ? 1 : 0);
        for (int i : daysOff)
            d->Days[size_t(i)]->click();
        if (oneTime)
            d->meDate->setText(date);
        d->seHStart->setValue(hStart);
        d->seHEnd->setValue(hEnd);
        d->BitBtn1->click();
    });
}

class FrameTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetMessageAnswerer([this](const TMessageRequest& r) {
            Boxes << r.Text;
            return Answer;
        });
    }
    void TearDown() override { SetMessageAnswerer({}); }
    QStringList Boxes;
    QMessageBox::StandardButton Answer = QMessageBox::Yes;
};

TEST_F(FrameTest, AddAsksAboutConflictsAndDeleteReselects)
{
    TfNewSchedulAdd add;
    TfrScheduler frame(nullptr, &add);
    QStringList changes;
    frame.OnSchedualChange = [&](TfrScheduler*, const QString& s) { changes << s; };
    frame.resize(611, 330);
    frame.Load("S      ;08:00;12:00@");
    EXPECT_TRUE(frame.lConflict->isHidden());

    // Saturday and Sunday 11-13 overlaps: No removes the new row.
    AnswerEntry({2, 3, 4, 5, 6}, 11, 13);
    Answer = QMessageBox::No;
    frame.SpeedButton2Click();
    EXPECT_EQ(Boxes, QStringList{"Schedule has conflict!. Keep new?"});
    EXPECT_EQ(frame.GetSchedulerStr(), QString("S      ;08:00;12:00@"));
    EXPECT_TRUE(frame.lConflict->isHidden());
    // Yes keeps it, the list shows the conflict.
    AnswerEntry({2, 3, 4, 5, 6}, 11, 13);
    Answer = QMessageBox::Yes;
    frame.SpeedButton2Click();
    EXPECT_EQ(frame.GetSchedulerStr(), QString("S      ;08:00;12:00@SS     ;11:00;13:00@"));
    EXPECT_FALSE(frame.lConflict->isHidden());
    EXPECT_EQ(frame.lv->topLevelItemCount(), 2);
    EXPECT_EQ(frame.lv->currentItem()->text(0), QString("SS     "));
    // A one-time entry goes after the weekly ones; the list still has the kept conflict, so the
    // question comes again.
    AnswerEntry({}, 22, 23, true, "1401/05/20");
    frame.SpeedButton2Click();
    EXPECT_EQ(Boxes.size(), 3);
    EXPECT_EQ(frame.lv->topLevelItem(2)->text(0), QString("1401/05/20"));
    EXPECT_EQ(frame.pc->currentIndex(), 1) << "the selected date row shows on page OneTime";
    EXPECT_EQ(frame.meDate->text(), QString("1401/05/20"));
    EXPECT_EQ(frame.seHStart->value(), 22);
    frame.show();
    SaveGrab(&frame, "scheduler_frame");

    // Select the weekly conflict row, move it to 12:00 with Update: no conflict left.
    frame.lv->setCurrentItem(frame.lv->topLevelItem(1));
    EXPECT_EQ(frame.pc->currentIndex(), 0);
    EXPECT_TRUE(frame.Days[1]->isChecked());
    EXPECT_FALSE(frame.Days[2]->isChecked());
    frame.seHStart->setValue(12);
    frame.SpeedButton1Click();
    EXPECT_TRUE(frame.lConflict->isHidden());
    EXPECT_EQ(frame.GetSchedulerStr(), QString("S      ;08:00;12:00@SS     ;12:00;13:00@1401/05/20;22:00;23:00@"));
    // Delete the last row: the row before it is selected.
    frame.lv->setCurrentItem(frame.lv->topLevelItem(2));
    frame.SpeedButton3Click();
    EXPECT_EQ(frame.lv->topLevelItemCount(), 2);
    EXPECT_EQ(frame.lv->currentItem(), frame.lv->topLevelItem(1));
    EXPECT_EQ(changes.last(), frame.GetSchedulerStr());
    // The date check when leaving the field.
    frame.meDate->setText("2022/14/01");
    frame.meDateExit();
    EXPECT_EQ(frame.meDate->text(), QString("1401/01/01"));
}

TEST_F(FrameTest, EntryDialogResetsDaysAndKeepsTheRest)
{
    TfNewSchedulAdd add;
    QString day, start, end;
    AnswerEntry({0, 1, 2, 3, 4, 5, 6}, 9, 7);  // all days off, end before start: returned as is
    ASSERT_TRUE(add.DoActive(day, start, end));
    EXPECT_EQ(day, QString(7, u' '));
    EXPECT_EQ(start, QString("09:00"));
    EXPECT_EQ(end, QString("07:00"));
    OnNextModal([](QWidget* w) {
        auto* d = qobject_cast<TfNewSchedulAdd*>(w);
        for (QToolButton* b : d->Days)
            EXPECT_TRUE(b->isChecked()) << "every use starts with all days";
        EXPECT_EQ(d->seHStart->value(), 9) << "times stay from the last use";
        SaveGrab(d, "scheduler_entry_dialog");
        d->BitBtn1->click();
    });
    ASSERT_TRUE(add.DoActive(day, start, end));
    EXPECT_EQ(day, QString("SSMTWTF"));
    OnNextModal([](QWidget* w) { qobject_cast<QDialog*>(w)->reject(); });
    day = "kept";
    EXPECT_FALSE(add.DoActive(day, start, end));
    EXPECT_EQ(day, QString("kept"));
}

TEST_F(FrameTest, TimingDialogWritesBackOnOkOnly)
{
    TfTiming timing;
    int threshold = 5, duration = 20;
    QString scheduler = "S M   F;08:00;12:30@1401/05/20;22:00;23:59@";
    OnNextModal([](QWidget* w) {
        auto* t = qobject_cast<TfTiming*>(w);
        EXPECT_EQ(t->seFreezeDuration->value(), 20);
        EXPECT_EQ(t->seFreezeThreashold->value(), 5);
        EXPECT_EQ(t->frScheduler->lv->topLevelItemCount(), 2);
        EXPECT_EQ(t->frScheduler->meDate->text(), QDate::currentDate().toString("yyyy/MM/dd"));
        EXPECT_EQ(t->frScheduler->pc->currentIndex(), 0);
        SaveGrab(t, "scheduler_timing_schedule");
        t->PageControl1->setCurrentIndex(1);
        SaveGrab(t, "scheduler_timing_motion");
        t->seFreezeDuration->setValue(99);  // held within 1..60
        t->seFreezeThreashold->setValue(250);
        t->frScheduler->lv->setCurrentItem(t->frScheduler->lv->topLevelItem(1));
        t->frScheduler->SpeedButton3Click();
        t->BitBtn1->click();
    });
    ASSERT_TRUE(timing.DoActive(threshold, duration, scheduler));
    EXPECT_EQ(duration, 60);
    EXPECT_EQ(threshold, 250);
    EXPECT_EQ(scheduler, QString("S M   F;08:00;12:30@"));
    EXPECT_EQ(timing.PageControl1->currentIndex(), 1) << "the page stays as the operator left it";

    OnNextModal([](QWidget* w) {
        auto* t = qobject_cast<TfTiming*>(w);
        t->seFreezeDuration->setValue(3);
        t->frScheduler->Load("");
        t->BitBtn2->click();
    });
    EXPECT_FALSE(timing.DoActive(threshold, duration, scheduler));
    EXPECT_EQ(duration, 60);
    EXPECT_EQ(scheduler, QString("S M   F;08:00;12:30@"));
    timing.SetMotionDetect(false);
    EXPECT_FALSE(timing.PageControl1->isTabVisible(1));
}

TEST(TimingsDelivery, StandaloneStoresWhatTheEngineDidNotTake)
{
    TestStation station;
    const QString file = station.Dir() + "Channels/Rec4.ini";
    station.WriteFile("Channels/Rec4.ini", "[Settings]\nScheduler=;;;\nRecordMode=1\n[P]\nTitle=x\n");
    QStringList sent;
    TTimingsTarget target{[&](const QString& t) {
                              sent << t;
                              return false;
                          },
                          true, file};
    QString message;
    const TTimings t{2, 7, 30, "S      ;08:00;09:00@"};
    EXPECT_EQ(DeliverTimings(t, target, &message), TTimingsOutcome::StoredInFile);
    EXPECT_EQ(sent, QStringList{"SetTimings:2@7@30@S      ;08:00;09:00@"}) << "no ReloadTiming after a refusal";
    EXPECT_TRUE(message.contains("not running")) << message.toStdString();
    IniFile ini(file);
    EXPECT_EQ(ini.ReadString("Settings", "Scheduler", ""), t.Scheduler);
    EXPECT_EQ(ini.ReadInteger("Settings", "FreezeThreshold", 0), 7);
    EXPECT_EQ(ini.ReadInteger("Settings", "FreezeDuration", 0), 30);
    EXPECT_EQ(ini.ReadInteger("Settings", "RecordMode", 0), 1) << "the record mode stays as stored, as the engine does";
    EXPECT_EQ(ini.ReadString("P", "Title", ""), QString("x"));
    // Client-server: nothing to store; the operator is told.
    target.Standalone = false;
    EXPECT_EQ(DeliverTimings(t, target, &message), TTimingsOutcome::NotDelivered);
    EXPECT_TRUE(message.contains("did not receive")) << message.toStdString();
    // Taken: both messages, nothing said.
    sent.clear();
    target.Send = [&](const QString& text) {
        sent << text;
        return true;
    };
    EXPECT_EQ(DeliverTimings(t, target, &message), TTimingsOutcome::Sent);
    EXPECT_EQ(sent.size(), 2);
    EXPECT_EQ(sent[1], QString("ReloadTiming"));
}

}  // namespace
