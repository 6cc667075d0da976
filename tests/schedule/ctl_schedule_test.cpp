// The schedule and date commands of ingest-ctl, run as a script would.
#include "test_station.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <gtest/gtest.h>

namespace {

// exitCode stays -1 when the process did not finish in time or did not exit normally, so a crash
// can never pass as exit code 0, 1 or 2.
struct CtlRun {
    int exitCode = -1;
    QString out;
};

// Runs ingest-ctl from the test binary folder with the given arguments. A non-empty timeOffset
// goes in as INGEST_TIME_OFFSET on top of the inherited environment; otherwise the child simply
// inherits it.
CtlRun Ctl(const QStringList& args, const QString& timeOffset = QString())
{
    QProcess p;
    if (!timeOffset.isEmpty()) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("INGEST_TIME_OFFSET"), timeOffset);
        p.setProcessEnvironment(env);
    }
    p.start(TestBinDir() + QStringLiteral("ingest-ctl"), args);
    // On a 60-second timeout the default CtlRun comes back: exit code -1 and empty output.
    if (!p.waitForFinished(60000))
        return {};
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromUtf8(p.readAllStandardOutput())};
}

// The Saturday 08:00-12:30 window overlaps the Saturday 12:00-13:00 one, so this schedule has a
// conflict; 1401/05/20 is Thursday 11 August 2022.
const QString kExample = QStringLiteral("1401/05/20;22:00;23:59@S M   F;08:00;12:30@SS     ;12:00;13:00@");

}  // namespace

TEST(CtlSchedule, AnswersByExitCode)
{
    // 22:30 on 11 August falls inside the Persian entry's 22:00-23:59 window, giving exit code 0.
    // The listing is sorted with weekly entries before dates and is followed by the conflict line.
    const CtlRun in = Ctl({QStringLiteral("schedule"), QStringLiteral("--at"), QStringLiteral("2022-08-11 22:30"), kExample});
    EXPECT_EQ(in.exitCode, 0) << in.out.toStdString();
    EXPECT_EQ(in.out, QStringLiteral("SSMTWTF/Date  Start  Finish\n"
                                     "S M   F       08:00  12:30\n"
                                     "SS            12:00  13:00\n"
                                     "1401/05/20    22:00  23:59\n"
                                     "Conflict\n"
                                     "2022/08/11 22:30:00 (1401/05/20): in schedule\n"));
    EXPECT_EQ(Ctl({QStringLiteral("schedule"), QStringLiteral("--at"), QStringLiteral("2022-08-14T11:00:00"), kExample}).exitCode, 1)
        << "Sunday 11:00 is outside every window";
    // An unpadded hour in --at, or a missing schedule text, gives exit code 2, kept apart from 1,
    // which means outside every window.
    EXPECT_EQ(Ctl({QStringLiteral("schedule"), QStringLiteral("--at"), QStringLiteral("2022-08-11 9:00"), kExample}).exitCode, 2);
    EXPECT_EQ(Ctl({QStringLiteral("schedule")}).exitCode, 2);
}

TEST(CtlSchedule, DatesFollowTheStationClock)
{
    const QStringList at = {QStringLiteral("--at"), QStringLiteral("2022-08-11 14:05:09")};
    // In the format, mm is the month and nn the minutes, and backslashes pass through unchanged;
    // --persian turns the same moment into 1401\05\20.
    EXPECT_EQ(Ctl(QStringList{QStringLiteral("date"), QStringLiteral("--persian")} + at + QStringList{QStringLiteral("yyyy\\mm\\dd-hh:nn:ss")}).out,
              QStringLiteral("1401\\05\\20-14:05:09\n"));
    EXPECT_EQ(Ctl(QStringList{QStringLiteral("date")} + at).out, QStringLiteral("2022/08/11 14:05:09\n"));
    // Without --at the station clock decides: 400 days behind is never today's date.
    const QString today = QDate::currentDate().toString(QStringLiteral("yyyy/MM/dd"));
    // The offset is given in seconds: -400 × 86400 = -34,560,000. A yyyy/mm/dd line plus its
    // newline is 11 characters.
    const CtlRun behind = Ctl({QStringLiteral("date"), QStringLiteral("yyyy/mm/dd")}, QString::number(-400 * 86400));
    EXPECT_EQ(behind.exitCode, 0);
    EXPECT_NE(behind.out.trimmed(), today);
    EXPECT_EQ(behind.out.size(), 11);
}
