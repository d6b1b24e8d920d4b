/*
 * Checks how times and durations are turned into text and how a counter-based stopwatch does its
 * arithmetic. The calendar tests run in a fixture that switches the process to UTC and later
 * restores the old zone, so the expected strings don't depend on the machine. The stopwatch tests
 * write to its fields, changing the frequency or moving the start back, to get slow clocks and
 * long intervals without waiting.
 */
#include "utility/time_text.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "utility/stopwatch.h"

namespace time_text_test {
namespace {

// Local time is UTC while a test of this fixture runs.
class TimeText : public ::testing::Test {
protected:
    void SetUp() override {
        // Copied, because the setenv below may invalidate the pointer from getenv. hadZone tells
        // an unset TZ from an empty one.
        if (const char* zone = std::getenv("TZ")) saved = zone, hadZone = true;
        setenv("TZ", "UTC", 1);
        tzset();
    }
    void TearDown() override {
        if (hadZone) {
            setenv("TZ", saved.c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }
    std::string saved;
    bool hadZone = false;
};

constexpr int64_t k5March2020_09_07_03 = 1583399223;

TEST_F(TimeText, TimeAndDate) {
    char text[32];
    EXPECT_EQ(KUtils::formatTime(text, sizeof text, k5March2020_09_07_03), 8);
    EXPECT_STREQ(text, "09:07:03");
    EXPECT_EQ(KUtils::formatDate(text, sizeof text, k5March2020_09_07_03), 10);
    EXPECT_STREQ(text, "2020/Mar/5");
    EXPECT_EQ(KUtils::formatDate(text, sizeof text, 0), 10);
    EXPECT_STREQ(text, "1970/Jan/1");
    // The last second of 2020 in UTC; a zone ahead of UTC would already give 2021. Days are not
    // padded, hence 11 characters here and 10 for 5 March.
    EXPECT_EQ(KUtils::formatDate(text, sizeof text, 1609459199), 11);
    EXPECT_STREQ(text, "2020/Dec/31");

    char small[6];
    EXPECT_EQ(KUtils::formatTime(small, sizeof small, k5March2020_09_07_03), -1);
    EXPECT_STREQ(small, "09:07");
}

TEST_F(TimeText, UnconvertibleTimeGivesEmptyText) {
    char text[32] = "old";
    EXPECT_EQ(KUtils::formatTime(text, sizeof text, INT64_MAX), 0);
    EXPECT_STREQ(text, "");
    std::strcpy(text, "old");
    EXPECT_EQ(KUtils::formatDate(text, sizeof text, INT64_MAX), 0);
    EXPECT_STREQ(text, "");
}

TEST(FormatDuration, HoursMinutesAndTenthsOfSeconds) {
    struct Row {
        int64_t milliseconds;
        const char* expected;
    };
    // 3723500 ms is 3600000 + 2 * 60000 + 3500, so 1h 2m 3.5s. Padding keeps each of these texts
    // at 13 characters.
    const Row rows[] = {
        {3723500, " 1h  2m  3.5s"},
        {0, " 0h  0m  0.0s"},
        {754000, " 0h 12m 34.0s"},
        {36000000, "10h  0m  0.0s"},
    };
    for (const Row& row : rows) {
        char text[32];
        EXPECT_EQ(KUtils::formatDuration(row.milliseconds, text, sizeof text), 13) << row.milliseconds;
        EXPECT_STREQ(text, row.expected);
    }
    char small[5];
    EXPECT_EQ(KUtils::formatDuration(3723500, small, sizeof small), -1);
    EXPECT_STREQ(small, " 1h ");
}

TEST(PStopwatch, UnitsFollowTheFrequency) {
    PStopwatch watch;
    int64_t frequency = 0;
    EXPECT_EQ(watch.getFinestUnit(&frequency), 3);
    EXPECT_EQ(frequency, 1000000000);
    EXPECT_EQ(watch.getResolution(nullptr), 1);

    struct Row {
        int64_t frequency;
        int finestUnit;
        int64_t resolution;
    };
    // The resolution is 1000000000 / frequency, rounded down: 999 counts per second give 1001001
    // ns. Each pair of rows straddles the limit of a unit, and frequency 0 must not be divided by.
    const Row rows[] = {
        {1000000000, 3, 1}, {999999999, 2, 1}, {1000000, 2, 1000}, {999999, 1, 1000},
        {1000, 1, 1000000}, {999, 0, 1001001}, {0, 0, 0},
    };
    for (const Row& row : rows) {
        watch.frequency = row.frequency;
        EXPECT_EQ(watch.getFinestUnit(nullptr), row.finestUnit) << row.frequency;
        EXPECT_EQ(watch.getResolution(nullptr), row.resolution) << row.frequency;
    }
}

TEST(PStopwatch, ReadingsAreZeroWithoutACounterOrAUnit) {
    PStopwatch watch;
    // Five seconds have now passed on the watch, so a 0 below can't come from reading it too
    // early.
    watch.start -= 5000000000;
    EXPECT_EQ(watch.getElapsed(4), 0);
    EXPECT_EQ(watch.getElapsed(0), 0);
    watch.frequency = 0;
    for (int unit = 1; unit <= 3; ++unit) {
        EXPECT_EQ(watch.getElapsed(unit), 0);
        EXPECT_EQ(watch.getLap(unit), 0);
        EXPECT_EQ(watch.restart(unit), 0);
    }
}

TEST(PStopwatch, LongIntervalsDoNotOverflow) {
    // About 3.15e16 counts. Multiplying that by 1000 before dividing by the frequency would
    // already exceed an int64_t, whose limit is about 9.22e18.
    constexpr int64_t kYearInCounts = int64_t{365} * 24 * 3600 * 1000000000;
    PStopwatch watch;
    watch.start -= kYearInCounts;
    watch.last -= kYearInCounts;
    EXPECT_GE(watch.getElapsed(3), kYearInCounts);
    EXPECT_GE(watch.getElapsed(2), kYearInCounts / 1000);
    EXPECT_GE(watch.getLap(1), kYearInCounts / 1000000);
    EXPECT_LT(watch.getLap(1), kYearInCounts / 1000000);  // the lap began again
    EXPECT_GE(watch.restart(3), kYearInCounts);
    EXPECT_LT(watch.getElapsed(3), kYearInCounts);
}

}  // namespace
}  // namespace time_text_test
