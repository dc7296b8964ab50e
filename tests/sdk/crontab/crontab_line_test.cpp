// The line this module writes is the line it reads back, for every schedule
// it accepts.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "crontab/crontab_internal.h"

using namespace kest::sdk::crontab;

// Sweeps every weekday mask from 1 to 127, every hour pair with last at or after first, and steps
// 0, 7, 14 and 21 (every step 0 to 23 for mask 0x41). Each schedule is formatted, parsed back and
// compared field by field. The first parse error or skipped weekday stops the sweep.
TEST(CrontabLine, EveryValidScheduleReadsBackAsWritten) {
    KESTSCHEDULE s{};
    std::snprintf(s.szCommand, sizeof s.szCommand, "/usr/bin/job");
    int checked = 0;
    for (int days = 1; days <= 127; ++days) {
        for (int first = 0; first <= 23; ++first) {
            for (int last = first; last <= 23; ++last) {
                for (int step = 0; step <= 23; step += (days == 0x41 ? 1 : 7)) {
                    s.weekdays = days;
                    s.firstHour = first;
                    s.lastHour = last;
                    s.hourStep = step;
                    // Varies the minute across the sweep while keeping it in 0 to 59; for example
                    // days 59 and first 1 give minute 0.
                    s.minute = (days + first) % 60;
                    ASSERT_TRUE(schedule_valid(s));
                    char line[kLineMax + 1];
                    ASSERT_GT(schedule_line_format(s, line), 0);
                    KESTSCHEDULE got{};
                    const LineRead r = schedule_line_read(line, got);
                    ASSERT_EQ(r.error, LineError::none) << line;
                    ASSERT_EQ(r.skipped_count, 0) << line;
                    // A step without a range is written, and read, as once a day.
                    const bool range = step != 0 && first != last;
                    EXPECT_EQ(got.weekdays, days) << line;
                    EXPECT_EQ(got.firstHour, first) << line;
                    EXPECT_EQ(got.lastHour, range ? last : first) << line;
                    EXPECT_EQ(got.hourStep, range ? step : 0) << line;
                    EXPECT_EQ(got.minute, s.minute) << line;
                    // Worked example: first 2, last 20, step 6 gives (20 - 2) / 6 + 1 = 4 runs.
                    EXPECT_EQ(got.runsPerDay, range ? (last - first) / step + 1 : 1) << line;
                    EXPECT_STREQ(got.szCommand, "/usr/bin/job") << line;
                    ++checked;
                }
            }
        }
    }
    // The loops give 126 masks × 300 hour pairs × 4 steps, plus 300 × 24 for mask 0x41, which is
    // 158400 checks. The bound catches a sweep that shrank by accident.
    EXPECT_GT(checked, 100000);
}

TEST(CrontabLine, TheLongestLineFitsAndOneMoreDoesNot) {
    KESTSCHEDULE s{};
    s.weekdays = 0x3F;  // "0,1,2,3,4,5": the widest weekday field
    s.firstHour = 10;
    s.lastHour = 23;
    s.hourStep = 11;
    s.minute = 59;
    const std::string prefix = "59\t10-23/11\t*\t*\t0,1,2,3,4,5\troot\t";
    // Pads the command so prefix plus command is exactly kLineMax characters.
    std::string cmd(kLineMax - prefix.size(), 'x');
    std::snprintf(s.szCommand, sizeof s.szCommand, "%s", cmd.c_str());
    char line[kLineMax + 1];
    // The return is the line's length without its terminator, which is why the buffer has kLineMax
    // + 1 bytes.
    EXPECT_EQ(schedule_line_format(s, line), static_cast<int>(kLineMax));
    EXPECT_EQ(std::string(line), prefix + cmd);
    cmd += 'x';
    std::snprintf(s.szCommand, sizeof s.szCommand, "%s", cmd.c_str());
    EXPECT_EQ(schedule_line_format(s, line), -1);
}
