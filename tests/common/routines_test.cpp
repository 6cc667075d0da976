/*
 * Tests the helper routines: zero padding, GUID text, the host name, the version stamp in program
 * files, the offset added to the current time, and a number format that keeps a dot under any
 * locale.
 */
#include "routines.h"
#include "test_station.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <gtest/gtest.h>
#include <clocale>
#include <cstdio>
#include <sstream>

TEST(Routines, PadZeros)
{
    EXPECT_EQ(PadZeros(QStringLiteral("7"), 2), QStringLiteral("07"));
    EXPECT_EQ(PadZeros(QStringLiteral("123"), 2), QStringLiteral("123"));
    EXPECT_EQ(PadZeros(QString(), 3), QStringLiteral("000"));
    EXPECT_EQ(PadZeros(QStringLiteral("-5"), 3), QStringLiteral("0-5")) << "zeros go in front of the text as it is";
}

TEST(Routines, NewGuidText)
{
    const QString plain = NewGuidText(QString(), false);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\{[0-9a-f]{8}-([0-9a-f]{4}-){3}[0-9a-f]{12}\\}$")).match(plain).hasMatch())
        << plain.toStdString();
    // Characters listed in the first argument, here braces and dashes, are left out, and true
    // gives uppercase: 32 hex digits with nothing between them.
    const QString upper = NewGuidText(QStringLiteral("{}-"), true);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9A-F]{32}$")).match(upper).hasMatch()) << upper.toStdString();
    EXPECT_NE(NewGuidText({}, false), NewGuidText({}, false));
}

TEST(Routines, ComputerNameIsTheHostName)
{
    char name[256] = {};
    ::gethostname(name, sizeof name - 1);
    EXPECT_EQ(ComputerName(), QString::fromLocal8Bit(name));
}

TEST(Routines, FileVersionText)
{
    // This test program carries the stamp like every program of the system.
    EXPECT_EQ(FileVersionText(QStringLiteral("/proc/self/exe")), BuildVersionText());
    // A program without the stamp and a path that does not exist both give the same fixed text.
    EXPECT_EQ(FileVersionText(QStringLiteral("/bin/sh")), QStringLiteral("No version information found"));
    EXPECT_EQ(FileVersionText(QStringLiteral("/no/such/file")), QStringLiteral("No version information found"));
}

TEST(Routines, CurrentTimeAddsTimeOffset)
{
    const int saved = TimeOffset();
    SetTimeOffset(3600);
    // The one-second tolerance covers the time that passes between the two clock reads.
    const qint64 ahead = QDateTime::currentDateTime().secsTo(CurrentTime());
    // The offset is restored before the check, so a failed expectation cannot leave it set for
    // later tests.
    SetTimeOffset(saved);
    EXPECT_NEAR(double(ahead), 3600.0, 1.0);
}

TEST(Routines, DecimalSeparatorIsDotUnderAnyLocale)
{
    if (!std::setlocale(LC_ALL, "de_DE.UTF-8"))
        GTEST_SKIP() << "locale de_DE.UTF-8 is not installed (scripts/install-deps installs it)";
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", 1.5);
    ASSERT_STREQ(text, "1,50") << "the test locale must use a comma";

    qputenv("LC_ALL", "de_DE.UTF-8");
    int argc = 1;
    char arg0[] = "routines_test";
    char* argv[] = {arg0, nullptr};
    QCoreApplication app(argc, argv);  // sets the C locale from the environment again
    // Must run after the QCoreApplication is made, since its constructor sets the locale from
    // LC_ALL again and would undo the fix.
    FixNumberFormat();

    std::snprintf(text, sizeof text, "%.2f", 1.5);
    EXPECT_STREQ(text, "1.50");
    EXPECT_EQ(std::to_string(2.5), "2.500000");
    std::ostringstream stream;
    stream << 1234.5;
    EXPECT_EQ(stream.str(), "1234.5");
    EXPECT_EQ(QLocale().toString(1234.5), QStringLiteral("1234.5"));
    EXPECT_EQ(std::strtod("0.25", nullptr), 0.25);
    // Clears both the variable and the C locale so that later tests in this process run under C.
    qunsetenv("LC_ALL");
    std::setlocale(LC_ALL, "C");
}
