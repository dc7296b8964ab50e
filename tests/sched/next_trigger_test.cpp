// Next trigger times on a fixed clock, and the date and text helpers.
#include <string>

#include "sched_fixture.hpp"

using namespace kest::sched;
using namespace kest::sched::testing;

class NextTrigger : public SchedTest {
protected:
    std::string next(const KEST_SCHED_TASK &t) {
        // Works on a copy in a fresh task so the caller's task stays unchanged, and expects the
        // call to succeed before the text is read.
        TaskPtr copy = blank_task();
        *copy = t;
        EXPECT_EQ(KESTSchedTaskNextTriggerTimeGet(copy.get()), 0);
        return copy->nextTriggerTime;
    }
};

TEST_F(NextTrigger, TheSystemsCases) {
    struct Case {
        const char *what;
        int type;
        unsigned start[3];  // year, month, day
        const char *week;
        unsigned run_hour, run_min, repeat, last;
        int now[5];
        const char *want;
    };
    // Types follow the case names: 0 once, 1 daily, 2 weekly, 3 monthly, 4 yearly. A time equal to
    // now counts as passed ("daily at"). A 4-hour repeat from 8 with last hour 20 gives 8, 12, 16
    // and 20, so 13:10 leads to 16:00 and 20:01 leads to the next morning.
    const Case cases[] = {
        {"daily before", 1, {0, 0, 0}, "1111111", 8, 0, 0, 0, {2025, 3, 10, 7, 59}, "2025-03-10 08:00"},
        {"daily at", 1, {0, 0, 0}, "1111111", 8, 0, 0, 0, {2025, 3, 10, 8, 0}, "2025-03-11 08:00"},
        {"repeating midday", 1, {0, 0, 0}, "1111111", 8, 0, 4, 20, {2025, 3, 10, 13, 10}, "2025-03-10 16:00"},
        {"repeating past last", 1, {0, 0, 0}, "1111111", 8, 0, 4, 20, {2025, 3, 10, 20, 1}, "2025-03-11 08:00"},
        // 10 March 2025 is a Monday.
        {"weekly Monday after", 2, {0, 0, 0}, "0100000", 8, 0, 0, 0, {2025, 3, 10, 9, 0}, "2025-03-17 08:00"},
        {"weekly Friday", 2, {0, 0, 0}, "0000010", 8, 0, 0, 0, {2025, 3, 10, 9, 0}, "2025-03-14 08:00"},
        {"weekly no day", 2, {0, 0, 0}, "0000000", 8, 0, 0, 0, {2025, 3, 10, 9, 0}, "2025-03-18 08:00"},
        {"monthly 31 in April", 3, {2020, 1, 31}, "1111111", 1, 0, 0, 0, {2025, 4, 30, 12, 0}, "2025-05-01 01:00"},
        {"yearly 29 February", 4, {2020, 2, 29}, "1111111", 1, 0, 0, 0, {2025, 3, 1, 0, 0}, "2026-03-01 01:00"},
        {"once today passed", 0, {2025, 3, 10}, "1111111", 8, 0, 0, 0, {2025, 3, 10, 9, 0}, "N/A"},
        {"once today ahead", 0, {2025, 3, 10}, "1111111", 8, 0, 0, 0, {2025, 3, 10, 7, 0}, "2025-03-10 08:00"},
        {"once future as stored", 0, {2025, 2, 31}, "1111111", 8, 5, 0, 0, {2025, 1, 1, 7, 0}, "2025-02-31 08:05"},
        {"once past day", 0, {2024, 3, 10}, "1111111", 8, 0, 0, 0, {2025, 3, 10, 7, 0}, "N/A"},
        {"daily year rollover", 1, {0, 0, 0}, "1111111", 0, 30, 0, 0, {2025, 12, 31, 23, 0}, "2026-01-01 00:30"},
        {"monthly year rollover", 3, {2020, 1, 15}, "1111111", 6, 0, 0, 0, {2025, 12, 20, 0, 0}, "2026-01-15 06:00"},
        {"yearly later this year", 4, {2020, 7, 4}, "1111111", 6, 0, 0, 0, {2025, 3, 1, 0, 0}, "2025-07-04 06:00"},
        // An hour list never wraps past 23: the loop ends.
        {"last work hour past the day", 1, {0, 0, 0}, "1111111", 8, 0, 4, 4294967295u, {2025, 3, 10, 21, 0},
         "2025-03-11 08:00"},
        {"repeat to the end of day", 1, {0, 0, 0}, "1111111", 22, 0, 5, 23, {2025, 3, 10, 22, 30}, "2025-03-11 22:00"},
    };
    // For each case the task is set up on a blank task and the clock is fixed before asking. The
    // 31st in 30-day April carries into 1 May. A future once task is printed as stored, even 31
    // February, and a past one gives N/A.
    for (const Case &c : cases) {
        TaskPtr t = blank_task();
        t->type = c.type;
        t->startYear = c.start[0];
        t->startMonth = c.start[1];
        t->startDay = c.start[2];
        KESTSchedTaskSetWeek(t.get(), c.week);
        t->runHour = c.run_hour;
        t->runMin = c.run_min;
        t->repeatHour = c.repeat;
        t->lastWorkHour = c.last;
        clock_at(c.now[0], c.now[1], c.now[2], c.now[3], c.now[4]);
        EXPECT_EQ(next(*t), c.want) << c.what;
    }
}

TEST_F(NextTrigger, AClockChangeKeepsTheCalendarDate) {
    // In this zone a missing 02:30 in spring and a doubled one in autumn are still named by their
    // calendar date. Asked at 03:00 on either day, the next trigger is the following day.
    use_zone("Europe/Berlin");
    TaskPtr t = blank_task();
    t->runHour = 2;
    t->runMin = 30;
    // 30 March 2025 has no 02:30 in Berlin, 26 October two of them; the
    // day after is asked for at 23:00 the evening before either.
    clock_at(2025, 3, 29, 23, 0);
    EXPECT_EQ(next(*t), "2025-03-30 02:30");
    clock_at(2025, 3, 30, 3, 0);
    EXPECT_EQ(next(*t), "2025-03-31 02:30");
    clock_at(2025, 10, 26, 3, 0);
    EXPECT_EQ(next(*t), "2025-10-27 02:30");
    // The fields are year, month, day, weekday, hour and minute. Normalizing the missing 02:30
    // keeps it as 02:30 instead of moving it, and fills in weekday 0, Sunday.
    KEST_SCHED_DATE d{2025, 3, 30, 0, 2, 30};
    ASSERT_EQ(KESTSchedDateNormalize(&d), 0);
    EXPECT_EQ(d.year * 10000 + d.month * 100 + d.day, 20250330);
    EXPECT_EQ(d.hour * 100 + d.minute, 230);
    EXPECT_EQ(d.weekday, 0);
}

TEST_F(NextTrigger, NormalizeCarriesOverflow) {
    // Day 32 of December carries into 1 January 2025, a Wednesday (3). Hour 25 on 28 February 2024
    // carries into the leap day at 01:00.
    KEST_SCHED_DATE d{2024, 12, 32, 0, 10, 0};
    ASSERT_EQ(KESTSchedDateNormalize(&d), 0);
    EXPECT_EQ(d.year * 10000 + d.month * 100 + d.day, 20250101);
    EXPECT_EQ(d.weekday, 3);
    KEST_SCHED_DATE e{2024, 2, 28, 0, 25, 0};  // an hour past the day
    ASSERT_EQ(KESTSchedDateNormalize(&e), 0);
    EXPECT_EQ(e.month * 100 + e.day, 229);
    EXPECT_EQ(e.hour, 1);
}

TEST_F(NextTrigger, DatesCompareByDayOnly) {
    KEST_SCHED_DATE a{2025, 3, 10, 1, 23, 59}, b{2025, 3, 10, 1, 0, 0}, c{2025, 4, 1, 2, 0, 0};
    // The hours differ but the day is the same, so a equals b.
    EXPECT_EQ(KESTSchedDateCompare(&a, &b), 0);
    EXPECT_EQ(KESTSchedDateCompare(&a, &c), -1);
    EXPECT_EQ(KESTSchedDateCompare(&c, &a), 1);
    // A null date gives -1, the same value as "less than", so only the error state tells the two
    // apart.
    EXPECT_EQ(KESTSchedDateCompare(&a, nullptr), -1);
    EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_INVALID_ARG);
}

TEST_F(NextTrigger, DateAndTimeTexts) {
    struct {
        const char *text;
        bool ok;
        int y, m, d;
    } dates[] = {{"2024/1/5", true, 2024, 1, 5},     {"2024/01/05", true, 2024, 1, 5},
                 {"2024/12/31", true, 2024, 12, 31}, {"2024/13/99", true, 2024, 13, 99},
                 {"24/01/05", false, 0, 0, 0},       {"2024-01-05", false, 0, 0, 0},
                 {"2024/001/5", false, 0, 0, 0},     {"2024/1/", false, 0, 0, 0},
                 {"2024/1/5/", false, 0, 0, 0},      {"2024/1/555", true, 2024, 1, 555}, {"2024/1/5555", false, 0, 0, 0},
                 {"", false, 0, 0, 0}};
    // A year needs four digits, a month one or two, and a day one to three, with '/' between them
    // and nothing after. Values are not range-checked, so 13/99 is accepted. Each refusal sets
    // KLIB_ERR_BAD_LINE_FORMAT.
    for (const auto &c : dates) {
        KEST_SCHED_DATE d{};
        // Cleared first, so that each refusal has to set the error itself.
        KLIBCErrorSet(0);
        EXPECT_EQ(KESTSchedDateParse(c.text, &d), c.ok ? 0 : -1) << c.text;
        if (c.ok) {
            EXPECT_EQ(d.year * 10000 + d.month * 100 + d.day, c.y * 10000 + c.m * 100 + c.d) << c.text;
        } else {
            EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_BAD_LINE_FORMAT) << c.text;
        }
    }
    struct {
        const char *text;
        bool ok;
        int h, m;
    } times[] = {{"8:05", true, 8, 5}, {"23:59", true, 23, 59}, {"1:2", true, 1, 2}, {"123:4", false, 0, 0},
                 {"8-05", false, 0, 0}, {"8:", false, 0, 0},    {":05", false, 0, 0}, {"8:0:5", false, 0, 0}};
    // A time needs exactly one colon with digits on both sides and at most two hour digits.
    for (const auto &c : times) {
        KEST_SCHED_DATE d{};
        EXPECT_EQ(KESTSchedTimeParse(c.text, &d), c.ok ? 0 : -1) << c.text;
        if (c.ok) {
            EXPECT_EQ(d.hour * 100 + d.minute, c.h * 100 + c.m) << c.text;
        }
    }
    EXPECT_EQ(KESTSchedDateParse(nullptr, nullptr), -1);
    EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_INVALID_ARG);
}

TEST_F(NextTrigger, WeekdayNames) {
    const char *const names[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    // Names match without regard to case. The count sets the length of the result, so three names
    // give three places.
    EXPECT_STREQ(KESTSchedWeekFromNames("mon,FRI", names, 7), "0100010");
    EXPECT_STREQ(KESTSchedWeekFromNames("sun", names, 3), "100");
    KLIBCErrorSet(0);
    // A list with no name in it is refused with KLIB_ERR_INVALID_ARG, and a count of 0 is refused
    // as well.
    EXPECT_EQ(KESTSchedWeekFromNames(",", names, 7), nullptr);
    EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_INVALID_ARG);
    EXPECT_EQ(KESTSchedWeekFromNames("mon", names, 0), nullptr);
    EXPECT_STREQ(KESTSchedWeekToNames("0100011", names, 7), "Mon,Fri,Sat");
    EXPECT_STREQ(KESTSchedWeekToNames("0000000", names, 7), "");
    // A string whose length differs from the count is refused, and a week with no days gives empty
    // text.
    EXPECT_EQ(KESTSchedWeekToNames("01", names, 7), nullptr);
    // The answer is one buffer of 4096 bytes: a longer one cannot be made.
    std::vector<const char *> many(5000, "x");
    // 4095 places plus the terminating NUL fill the 4096 bytes; 4096 places do not fit.
    EXPECT_NE(KESTSchedWeekFromNames("x", many.data(), 4095), nullptr);
    EXPECT_EQ(KESTSchedWeekFromNames("x", many.data(), 4096), nullptr);
}
