// The system crontab's job lines: written, read back, replaced and removed
// in /etc/crontab, and crond told through its pid file.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "schedule_fixture.hpp"
#include "kestcore.h"
#include "kestcrontab.h"
#include "kestrun.hpp"
#include "sandbox_fixture.hpp"

using kest::appliance::RunResult;
using kest::appliance::SandboxTest;

namespace {

// Header that every test puts before its job lines. Its comment line holds "root" and
// "/usr/bin/backup", so the lookups must skip comments: a backup key that matched it would be
// wrong.
constexpr char kHead[] =
    "SHELL=/bin/sh\n"
    "PATH=/usr/local/sbin:/usr/local/bin:/sbin:/bin:/usr/sbin:/usr/bin\n"
    "# 0\t3\t*\t*\t*\troot\t/usr/bin/backup (kept for reference)\n";

// Renders a schedule in the same shape as the expected read strings. For example, mask 0x41, hours
// 3-3 with step 0, minute 30 and one run gives "65 3-3/0 :30 x1 /usr/bin/backup".
std::string fields(const KESTSCHEDULE &s) {
    return std::to_string(s.weekdays) + " " + std::to_string(s.firstHour) + "-" + std::to_string(s.lastHour) + "/" +
           std::to_string(s.hourStep) + " :" + std::to_string(s.minute) + " x" + std::to_string(s.runsPerDay) + " " +
           s.szCommand;
}

}  // namespace

class CrontabSandbox : public SandboxTest {
protected:
    // The syslog texts since the last call, unnumbered.
    std::vector<std::string> new_logs() { return kest::appliance::log_texts_since(sb(), seen_); }
    // Writes the whole file with the given mode. Tests pass 0600 or 0640 to show that a module
    // write leaves it 0644.
    void crontab(const std::string &text, mode_t mode = 0644) { sb().write("/etc/crontab", text, mode); }
    std::string crontab() { return sb().read("/etc/crontab"); }

private:
    // Cursor handed to log_texts_since; it starts at zero.
    std::size_t seen_ = 0;
};

// Each case gives the schedule, the exact line written for it and what Get returns. The schedule
// helper's arguments are weekdays, first hour, step, last hour, minute and command: (127, 2, 6,
// 20, 0) is written "0\t2-20/6" with (20 - 2) / 6 + 1 = 4 runs. Mask 127 is written "*". Mask 0x82
// drops bit 7 and keeps Monday.
TEST_F(CrontabSandbox, LinesAreWrittenInTheirFormAndReadBack) {
    struct Case {
        KESTSCHEDULE s;
        const char *line;
        const char *read;  // what a Get gives back
    };
    const Case cases[] = {
        {schedule(0x41, 3, 0, 3, 30, "/usr/bin/backup"), "30\t3\t*\t*\t0,6\troot\t/usr/bin/backup",
         "65 3-3/0 :30 x1 /usr/bin/backup"},
        {schedule(127, 2, 6, 20, 0, "/usr/bin/smartcheck"), "0\t2-20/6\t*\t*\t*\troot\t/usr/bin/smartcheck",
         "127 2-20/6 :0 x4 /usr/bin/smartcheck"},
        {schedule(0x3E, 5, 3, 5, 15, "/sbin/poweroff"), "15\t5\t*\t*\t1,2,3,4,5\troot\t/sbin/poweroff",
         "62 5-5/0 :15 x1 /sbin/poweroff"},
        // A step without a range, and a range without a step: once, at the first hour.
        {schedule(0x01, 4, 0, 9, 59, "/usr/bin/ntpsync"), "59\t4\t*\t*\t0\troot\t/usr/bin/ntpsync",
         "1 4-4/0 :59 x1 /usr/bin/ntpsync"},
        {schedule(0x40, 0, 23, 23, 0, "/usr/bin/edge"), "0\t0-23/23\t*\t*\t6\troot\t/usr/bin/edge",
         "64 0-23/23 :0 x2 /usr/bin/edge"},
        // Only the seven weekday bits are written.
        {schedule(0x80 | 0x02, 1, 0, 1, 1, "/usr/bin/monday"), "1\t1\t*\t*\t1\troot\t/usr/bin/monday",
         "2 1-1/0 :1 x1 /usr/bin/monday"},
    };
    // Starts at 0600 so the mode check below shows that the appends set 0644.
    crontab(kHead, 0600);
    std::string want = kHead;
    for (const Case &c : cases) {
        RunResult r = sb().call([&] { return KESTScheduleSetNoHup(&c.s, 1); });
        EXPECT_EQ(r.value, 0) << c.line;
        want += std::string(c.line) + "\n";
    }
    EXPECT_EQ(crontab(), want);
    EXPECT_EQ(sb().lstat("/etc/crontab").st_mode & 07777, 0644);
    for (const Case &c : cases) {
        RunResult r = sb().call([&] {
            KESTSCHEDULE got;
            // Fills the output with 0x5A so a field Get leaves unset shows in the printed text
            // instead of passing as a chance zero.
            std::memset(&got, 0x5A, sizeof got);
            const int rc = KESTScheduleGet(c.s.szCommand, &got);
            std::printf("%d %s", rc, fields(got).c_str());
            return 0;
        });
        // The leading 1 is Get's result for a found line.
        EXPECT_EQ(r.out, std::string("1 ") + c.read);
    }
    EXPECT_EQ(new_logs(), std::vector<std::string>{});
}

// A key matches any line that holds it anywhere, with blanks or tabs between the fields. The first
// such line wins, so "/usr/bin/task" and "--run" both read the first line. The command read back
// is only its first word, without the arguments.
TEST_F(CrontabSandbox, GetReadsTheFirstMatchingLineAndTheCommandsFirstWord) {
    crontab(std::string(kHead) +
            "30 3 * * * root /usr/bin/task --run now\n"
            "0\t1\t*\t*\t*\troot\t/usr/bin/task --later\n");
    // The same output struct is reused for each key without a reset, so each Get fills every field
    // it prints.
    RunResult r = sb().call([] {
        KESTSCHEDULE got;
        for (const char *key : {"/usr/bin/task", "--run", "--later"}) {
            const int rc = KESTScheduleGet(key, &got);
            std::printf("%d %s\n", rc, fields(got).c_str());
        }
        return 0;
    });
    // The comment line holding "/usr/bin/backup" never matches.
    EXPECT_EQ(r.out,
              "1 127 3-3/0 :30 x1 /usr/bin/task\n"
              "1 127 3-3/0 :30 x1 /usr/bin/task\n"
              "1 127 1-1/0 :0 x1 /usr/bin/task\n");
}

// Each case writes the header plus one line, or removes the file, then calls Get("job"). It
// compares the fields read, the result and the error code, and then the exact syslog lines for
// that case alone. A result of -1 is a refusal, 0 is no matching line and 1 is a found line.
TEST_F(CrontabSandbox, GetRefusesLinesNotInTheFormItWrites) {
    struct Case {
        const char *line;  // holds "job"; nullptr: no crontab at all
        int rc;
        // Zero stands for "not read": after a result of 1, the code is printed as 0 without
        // querying the error state.
        unsigned code;     // the error state after a failure or a miss
        std::vector<std::string> logs;
        // Left empty in the cases where Get does not return 1.
        const char *read = "";
    };
    const std::string kFar = "KESTScheduleGet(N): ";
    // A well-formed line whose command passes 1024 characters. Reading it fails with code 0x0100,
    // the same code as the over-long lookup in the replace test below.
    const std::string kLong = "0\t3\t*\t*\t*\troot\t/job" + std::string(1024, 'x');
    const Case cases[] = {
        {"30\t*\t*\t*\t*\troot\tjob", -1, 0x4000, {kFar + "hour field format error. : *"}},
        {"30\t3\t*\t*\t1-5\troot\tjob", -1, 0x4000, {kFar + "wday field format error. : 1-5"}},
        {"30\t3\t*\t*\tmon\troot\tjob", -1, 0x4000, {kFar + "wday field format error. : mon"}},
        {"30\t3\t*\t*\t1,,2\troot\tjob", -1, 0x4000, {kFar + "wday field format error. : 1,,2"}},
        {"30\t3\t*\t*\t7\troot\tjob", -1, 0x4000, {kFar + "wday field format error. : 7"}},
        {"*/5\t3\t*\t*\t*\troot\tjob", -1, 0x4000, {kFar + "wday or hours field from /etc/crontab is empty "}},
        {"30\t3\t1\t*\t*\troot\tjob", -1, 0x4000, {kFar + "wday or hours field from /etc/crontab is empty "}},
        {"job", -1, 0x4000, {kFar + "wday or hours field from /etc/crontab is empty "}},
        {"30\t3-5\t*\t*\t*\troot\tjob", -1, 0x4000, {kFar + "hour field format error. : 3-5"}},
        {"30\t1,13\t*\t*\t*\troot\tjob", -1, 0x4000, {kFar + "hour field format error. : 1,13"}},
        {"30\t5-2/1\t*\t*\t*\troot\tjob", -1, 0x4000, {kFar + "hour field format error. : 5-2/1"}},
        {"30\t2-20/0\t*\t*\t*\troot\tjob", -1, 0x4000, {kFar + "hour field format error. : 2-20/0"}},
        {"30\t2-20/6x\t*\t*\t*\troot\tjob", -1, 0x4000, {kFar + "hour field format error. : 2-20/6x"}},
        {"30\t2-30/6\t*\t*\t*\troot\tjob", -1, 0x4000, {kFar + "hour field exceeded. : "}},
        {"30\t24\t*\t*\t*\troot\tjob", -1, 0x4000, {kFar + "hour field exceeded. : "}},
        {"75\t3\t*\t*\t*\troot\tjob", -1, 0x4000, {kFar + "minute field exceeded. : 75"}},
        {"30\t3\t*\t*\t*\tbob\tjob", -1, 0x4000, {kFar + "user or command field from /etc/crontab is wrong : bob"}},
        // Day numbers above 7 are skipped and logged; 7 is skipped silently.
        {"30\t3\t*\t*\t0,9,7\troot\tjob", 1, 0, {kFar + "wday field exceeded. : 9"}, "1 3-3/0 :30 x1 job"},
        // Blanks of any kind between the fields, and a CRLF line end.
        {" 05 \t 3 * *  6,5 root job\r", 1, 0, {}, "96 3-3/0 :5 x1 job"},
        {"#30\t3\t*\t*\t*\troot\tjob", 0, 0x2000, {}},
        {kLong.c_str(), -1, 0x0100, {kFar + "fail to get schedule line from /etc/crontab"}},
        {nullptr, -1, 0x0900, {kFar + "fail to get schedule line from /etc/crontab"}},
    };
    for (const Case &c : cases) {
        if (c.line) {
            crontab(std::string(kHead) + c.line + "\n");
        } else {
            sb().remove("/etc/crontab");
        }
        RunResult r = sb().call([&] {
            KESTSCHEDULE got;
            const int rc = KESTScheduleGet("job", &got);
            if (rc == 1) std::printf("%s", fields(got).c_str());
            // The error state is printed only when Get did not return 1.
            std::printf("|%d|%#x", rc, rc == 1 ? 0u : static_cast<unsigned>(KLIBCErrorGet()));
            return 0;
        });
        const std::string line = c.line ? c.line : "(no file)";
        // Builds the expected text. For a zero code it uses "0", the same as printf's %#x gives
        // for zero.
        EXPECT_EQ(r.out, std::string(c.read) + "|" + std::to_string(c.rc) + "|" +
                             (c.code ? (std::ostringstream() << std::hex << std::showbase << c.code).str() : "0"))
            << line;
        EXPECT_EQ(new_logs(), c.logs) << line;
    }

    // A null key and a null output are both refused as invalid arguments.
    RunResult r = sb().call([] {
        KESTSCHEDULE got;
        REQUIRE(KESTScheduleGet(nullptr, &got) == -1 && KLIBCErrorGet() == KLIB_ERR_INVALID_ARG);
        // Clears the error state so the second check cannot pass on the first call's leftover
        // code.
        KLIBCErrorSetFileLine(0, "", 0);
        REQUIRE(KESTScheduleGet("job", nullptr) == -1 && KLIBCErrorGet() == KLIB_ERR_INVALID_ARG);
        return 0;
    });
    EXPECT_EQ(r.value, 0);
}

// Replace (append 0) rewrites the first matching line where it stands and keeps the lines after
// it. When no line matches, it appends. Append (1) adds at the end without a lookup.
TEST_F(CrontabSandbox, ReplaceKeepsTheLinesPlaceAndAppendAddsAtTheEnd) {
    const std::string tail = "0\t4\t*\t*\t*\troot\t/usr/bin/other\n";
    crontab(std::string(kHead) + "0\t1\t*\t*\t*\troot\t/usr/bin/backup --full\n" + tail, 0600);
    const KESTSCHEDULE full = schedule(0x41, 2, 6, 20, 10, "/usr/bin/backup --full");
    const KESTSCHEDULE fresh = schedule(127, 5, 0, 5, 0, "/usr/bin/fresh");

    // Mask 0x41, hours 2-20/6 and minute 10 replace the "0\t1" backup line.
    RunResult r = sb().call([&] { return KESTScheduleSetNoHup(&full, 0); });
    EXPECT_EQ(r.value, 0);
    const std::string replaced = "10\t2-20/6\t*\t*\t0,6\troot\t/usr/bin/backup --full\n";
    EXPECT_EQ(crontab(), std::string(kHead) + replaced + tail);
    // The mode goes from 0600 to 0644 on a replace as well.
    EXPECT_EQ(sb().lstat("/etc/crontab").st_mode & 07777, 0644);

    // Replacing a line whose command is not there yet appends it.
    r = sb().call([&] { return KESTScheduleSetNoHup(&fresh, 0); });
    EXPECT_EQ(r.value, 0);
    const std::string fresh_line = "0\t5\t*\t*\t*\troot\t/usr/bin/fresh\n";
    EXPECT_EQ(crontab(), std::string(kHead) + replaced + tail + fresh_line);

    // Append never looks: the second line of the same command goes last.
    r = sb().call([&] { return KESTScheduleSetNoHup(&full, 1); });
    EXPECT_EQ(r.value, 0);
    EXPECT_EQ(crontab(), std::string(kHead) + replaced + tail + fresh_line + replaced);

    // The public update with a line of its own, on a last line without its newline.
    crontab("0\t1\t*\t*\t*\troot\t/usr/bin/a");
    // The raw line is written as given with signal flag 0. A newline goes in before it because the
    // last line lacked one, so the two stay separate lines.
    r = sb().call([] { return KESTCrontabUpdate("/usr/bin/b", "0\t2\t*\t*\t*\troot\t/usr/bin/b", 0); });
    EXPECT_EQ(r.value, 0);
    EXPECT_EQ(crontab(), "0\t1\t*\t*\t*\troot\t/usr/bin/a\n0\t2\t*\t*\t*\troot\t/usr/bin/b\n");
    EXPECT_EQ(new_logs(), std::vector<std::string>{});
}

// "/usr/bin/backup" matches both lines, but only the first is removed.
TEST_F(CrontabSandbox, RemoveTakesOnlyTheFirstMatchingLine) {
    const std::string a = "0\t1\t*\t*\t*\troot\t/usr/bin/backup --one\n";
    const std::string b = "0\t2\t*\t*\t*\troot\t/usr/bin/backup --two\n";
    // Starts at 0640 to show that a remove also leaves the file 0644.
    crontab(std::string(kHead) + a + b, 0640);
    RunResult r = sb().call([] { return KESTScheduleRemoveNoHup("/usr/bin/backup"); });
    EXPECT_EQ(r.value, 0);
    EXPECT_EQ(crontab(), std::string(kHead) + b);
    EXPECT_EQ(sb().lstat("/etc/crontab").st_mode & 07777, 0644);

    // The signalling remove changes the file in the same way and logs nothing here.
    r = sb().call([] { return KESTScheduleRemove("/usr/bin/backup"); });
    EXPECT_EQ(r.value, 0);
    EXPECT_EQ(crontab(), kHead);
    // No line left to remove is no error, and the file stays as it is.
    r = sb().call([] { return KESTScheduleRemove("/usr/bin/backup"); });
    EXPECT_EQ(r.value, 0);
    EXPECT_EQ(crontab(), kHead);
    EXPECT_EQ(new_logs(), std::vector<std::string>{});

    // Null or empty keys to the update call, and a null key to either remove, are refused as
    // invalid arguments. The error state is cleared before each call.
    r = sb().call([] {
        for (const char *key : {static_cast<const char *>(nullptr), ""}) {
            KLIBCErrorSetFileLine(0, "", 0);
            REQUIRE(KESTCrontabUpdate(key, nullptr, 0) == -1 && KLIBCErrorGet() == KLIB_ERR_INVALID_ARG);
        }
        KLIBCErrorSetFileLine(0, "", 0);
        REQUIRE(KESTScheduleRemove(nullptr) == -1 && KLIBCErrorGet() == KLIB_ERR_INVALID_ARG);
        KLIBCErrorSetFileLine(0, "", 0);
        REQUIRE(KESTScheduleRemoveNoHup(nullptr) == -1 && KLIBCErrorGet() == KLIB_ERR_INVALID_ARG);
        // An empty key would be in every line.
        REQUIRE(KESTScheduleRemove("") == -1);
        return 0;
    });
    EXPECT_EQ(r.value, 0);
    EXPECT_EQ(crontab(), kHead);
    EXPECT_EQ(new_logs(), std::vector<std::string>{"KESTScheduleRemove(N): fail to remove schedule to /etc/crontab"});
}

TEST_F(CrontabSandbox, AMatchingLineOf128CharactersCannotBeReplaced) {
    // 127 characters fit the lookup; 128 do not.
    std::string fits = "0\t1\t*\t*\t*\troot\t/usr/bin/fits ", too_long = "0\t1\t*\t*\t*\troot\t/usr/bin/long ";
    // Pads with 'x' to the exact length, the newline not counted.
    fits.resize(127, 'x');
    too_long.resize(128, 'x');
    ASSERT_EQ(fits.size(), 127u);
    ASSERT_EQ(too_long.size(), 128u);
    const std::string before = std::string(kHead) + fits + "\n" + too_long + "\n";
    crontab(before);
    const KESTSCHEDULE s_long = schedule(127, 3, 0, 3, 0, "/usr/bin/long");
    RunResult r = sb().call([&] {
        const int rc = KESTScheduleSetNoHup(&s_long, 0);
        std::printf("%d %#x", rc, static_cast<unsigned>(KLIBCErrorGet()));
        return 0;
    });
    // The lookup passes the 127-character line and fails on the 128-character one. The whole
    // replace is refused and the file is left byte for byte as before.
    EXPECT_EQ(r.out, "-1 0x100");
    EXPECT_EQ(crontab(), before);
    // Two lines are logged: first the inner update unit with the code, then the public call.
    EXPECT_EQ(new_logs(), (std::vector<std::string>{
                              "crontab_update_crontab (N) Failed to get line in crontab (0x100)",
                              "KESTScheduleSetNoHup(N): fail to set the schedule to /etc/crontab",
                          }));

    const KESTSCHEDULE s_fits = schedule(127, 3, 0, 3, 0, "/usr/bin/fits");
    r = sb().call([&] { return KESTScheduleSetNoHup(&s_fits, 0); });
    EXPECT_EQ(r.value, 0);
    // The first match is the 127-character line, so the lookup stops there and never reaches the
    // over-long line, which stays as it was.
    EXPECT_EQ(crontab(), std::string(kHead) + "0\t3\t*\t*\t*\troot\t/usr/bin/fits\n" + too_long + "\n");
}

// Every bad schedule is refused by both Set and SetNoHup, in both append and replace, with code
// 0xd00 and one log line. The log gives first hour, minute, step, last hour and command, and
// leaves out the weekdays. So mask 0 and mask 0x80 log alike; 0x80 has none of the seven weekday
// bits.
TEST_F(CrontabSandbox, SchedulesOutOfRangeAreRefusedAndNothingIsWritten) {
    struct Case {
        KESTSCHEDULE s;
        const char *log;  // after "time or command error "
    };
    // The command buffer is filled to its end with 'x' and has no terminator.
    KESTSCHEDULE unterminated = schedule(127, 3, 0, 3, 0, "");
    std::memset(unterminated.szCommand, 'x', sizeof unterminated.szCommand);
    // 1023 characters of command alone, so the whole line passes 1023.
    const std::string xs(1023, 'x');
    const Case cases[] = {
        {schedule(0, 3, 0, 3, 0, "/usr/bin/job"), "3,0,0,3,/usr/bin/job"},
        {schedule(0x80, 3, 0, 3, 0, "/usr/bin/job"), "3,0,0,3,/usr/bin/job"},
        {schedule(127, 3, 0, 3, 60, "/usr/bin/job"), "3,60,0,3,/usr/bin/job"},
        {schedule(127, 3, 0, 3, -1, "/usr/bin/job"), "3,-1,0,3,/usr/bin/job"},
        {schedule(127, 5, 1, 4, 0, "/usr/bin/job"), "5,0,1,4,/usr/bin/job"},
        {schedule(127, 24, 0, 24, 0, "/usr/bin/job"), "24,0,0,24,/usr/bin/job"},
        {schedule(127, -1, 0, 3, 0, "/usr/bin/job"), "-1,0,0,3,/usr/bin/job"},
        {schedule(127, 1, 24, 20, 0, "/usr/bin/job"), "1,0,24,20,/usr/bin/job"},
        {schedule(127, 3, 0, 3, 0, "/usr/bin/job\n* * * * * root /bin/evil"),
         "3,0,0,3,/usr/bin/job\n* * * * * root /bin/evil"},
        {schedule(127, 3, 0, 3, 0, "/usr/bin/job\r* * * * * root /bin/evil"),
         "3,0,0,3,/usr/bin/job\r* * * * * root /bin/evil"},
        {schedule(127, 3, 0, 3, 0, ""), "3,0,0,3,"},
        // A command that makes a line longer than 1023 characters.
        {schedule(127, 3, 0, 3, 0, xs.c_str()), nullptr},
        {unterminated, nullptr},
    };
    const std::string before = std::string(kHead) + "0\t1\t*\t*\t*\troot\t/usr/bin/job\n";
    // Starts at 0600. The unchanged mode at the end shows that no refusal rewrote the file.
    crontab(before, 0600);
    for (const Case &c : cases) {
        for (bool hup : {false, true}) {
            for (int append : {0, 1}) {
                RunResult r = sb().call([&] {
                    // Clears the error state so the 0xd00 read comes from this call.
                    KLIBCErrorSetFileLine(0, "", 0);
                    const int rc = hup ? KESTScheduleSet(&c.s, append) : KESTScheduleSetNoHup(&c.s, append);
                    std::printf("%d %#x", rc, static_cast<unsigned>(KLIBCErrorGet()));
                    return 0;
                });
                EXPECT_EQ(r.out, "-1 0xd00") << (c.log ? c.log : "long");
                const auto logs = new_logs();
                ASSERT_EQ(logs.size(), 1u);
                const std::string fn = hup ? "KESTScheduleSet" : "KESTScheduleSetNoHup";
                if (c.log)
                    EXPECT_EQ(logs[0], fn + "(N): time or command error " + c.log);
                else
                    EXPECT_EQ(logs[0].rfind(fn + "(N): time or command error 3,0,0,3,xxx", 0), 0u) << logs[0];
            }
        }
    }
    EXPECT_EQ(crontab(), before);
    EXPECT_EQ(sb().lstat("/etc/crontab").st_mode & 07777, 0600);

    RunResult r = sb().call([] {
        // A null schedule is refused and logs "PKESTSCHEDULE is NULL". The update holding a
        // newline is refused too but logs nothing, which leaves two lines in all.
        REQUIRE(KESTScheduleSetNoHup(nullptr, 0) == -1 && KLIBCErrorGet() == KLIB_ERR_INVALID_ARG);
        REQUIRE(KESTScheduleSet(nullptr, 1) == -1 && KLIBCErrorGet() == KLIB_ERR_INVALID_ARG);
        // The public update refuses a line that would be two.
        REQUIRE(KESTCrontabUpdate("/usr/bin/job", "0\t1\t*\t*\t*\troot\t/usr/bin/job\n* * * * * root x", 0) == -1);
        REQUIRE(KLIBCErrorGet() == KLIB_ERR_INVALID_ARG);
        return 0;
    });
    EXPECT_EQ(r.value, 0);
    EXPECT_EQ(new_logs(), (std::vector<std::string>{"KESTScheduleSetNoHup(N): PKESTSCHEDULE is NULL",
                                                    "KESTScheduleSet(N): PKESTSCHEDULE is NULL"}));
    EXPECT_EQ(crontab(), before);
}

// A directory at /etc/crontab fails with 0x900. The set paths log under their own units; the
// remove logs under the update unit and then the public call.
TEST_F(CrontabSandbox, AppendFailureIsLoggedUnderItsUnit) {
    // /etc/crontab a directory: neither the append nor the lookup can read it.
    sb().mkdir("/etc/crontab");
    const KESTSCHEDULE s = schedule(127, 3, 0, 3, 0, "/usr/bin/job");
    RunResult r = sb().call([&] {
        REQUIRE(KESTScheduleSetNoHup(&s, 1) == -1);
        REQUIRE(KESTScheduleSet(&s, 1) == -1);
        REQUIRE(KESTScheduleRemoveNoHup("/usr/bin/job") == -1);
        return 0;
    });
    EXPECT_EQ(r.value, 0);
    EXPECT_EQ(new_logs(), (std::vector<std::string>{
                              "crontab_schedule_set_no_hup (N) Failed to add line in crontab (0x900)",
                              "crontab_schedule_set (N) Failed to add line in crontab (0x900)",
                              "crontab_update_crontab (N) Failed to remove line in crontab (0x900)",
                              "KESTScheduleRemoveNoHup(N): fail to remove schedule to /etc/crontab",
                          }));
}

// Each call runs against a fresh sleep process whose pid is written to the pid file. After the
// call the test sends SIGTERM. A SIGHUP the module left pending is delivered first, so the
// process's end shows whether it was hupped. Only Set, Remove and the update with signal flag 1
// send it.
TEST_F(CrontabSandbox, CrondIsToldThroughItsPidFile) {
    crontab(kHead);
    sb().mkdir("/var/run");
    const KESTSCHEDULE s = schedule(127, 3, 0, 3, 0, "/usr/bin/job");
    // Which calls reach a stand-in crond: "<op> <killed by SIGHUP>".
    RunResult r = sb().call([&] {
        struct Op {
            const char *name;
            int (*fn)(const KESTSCHEDULE &);
        };
        const Op ops[] = {
            {"SetNoHup", [](const KESTSCHEDULE &x) { return KESTScheduleSetNoHup(&x, 1); }},
            {"Set", [](const KESTSCHEDULE &x) { return KESTScheduleSet(&x, 0); }},
            {"RemoveNoHup", [](const KESTSCHEDULE &x) { return KESTScheduleRemoveNoHup(x.szCommand); }},
            {"Remove", [](const KESTSCHEDULE &x) { return KESTScheduleRemove(x.szCommand); }},
            {"UpdateNoSignal", [](const KESTSCHEDULE &) { return KESTCrontabUpdate("/usr/bin/job", nullptr, 0); }},
            {"UpdateSignal", [](const KESTSCHEDULE &) { return KESTCrontabUpdate("/usr/bin/job", nullptr, 1); }},
        };
        for (const Op &op : ops) {
            // A fresh child each time, since each one ends after its call.
            kest::Child crond = kest::spawn(kest::Argv{{"/bin/sleep", "30"}});
            std::FILE *f = std::fopen("/var/run/crond.pid", "w");
            REQUIRE(f);
            std::fprintf(f, "%d\n", static_cast<int>(crond.pid()));
            std::fclose(f);
            const int rc = op.fn(s);
            // Of a pending SIGHUP and this SIGTERM, the lower number is
            // delivered first.
            crond.kill(SIGTERM);
            const kest::Result done = crond.wait();
            // Counts as hupped only when the child ended by SIGHUP and not by the SIGTERM.
            const bool hupped = done.signaled() && done.signal() == SIGHUP;
            std::printf("%s %d %d\n", op.name, rc, hupped);
        }
        return 0;
    });
    EXPECT_EQ(r.value, 0);
    EXPECT_EQ(r.out,
              "SetNoHup 0 0\n"
              "Set 0 1\n"
              "RemoveNoHup 0 0\n"
              "Remove 0 1\n"
              "UpdateNoSignal 0 0\n"
              "UpdateSignal 0 1\n");
    EXPECT_EQ(new_logs(), std::vector<std::string>{});
}

// A stale pid, -1, 0 and text that is not a number each make Set and Remove log "Failed to hup
// crond", yet both return 0. The bystander ending by the test's SIGTERM shows that no signal went
// to the process group or to every process.
TEST_F(CrontabSandbox, AStaleOrNegativePidSignalsNobody) {
    crontab(kHead);
    sb().mkdir("/var/run");
    const KESTSCHEDULE s = schedule(127, 3, 0, 3, 0, "/usr/bin/job");
    RunResult r = sb().call([&] {
        // A process that any signal to its group or to every process would end.
        kest::Child bystander = kest::spawn(kest::Argv{{"/bin/sleep", "30"}});
        // Reaped at once, so its pid names no running child of the test.
        kest::Child gone = kest::spawn(kest::Argv{{"/bin/true"}});
        const pid_t stale = gone.pid();
        gone.wait();
        for (const std::string &pid : {std::to_string(stale), std::string("-1"), std::string("0"), std::string("junk")}) {
            std::FILE *f = std::fopen("/var/run/crond.pid", "w");
            REQUIRE(f);
            std::fprintf(f, "%s\n", pid.c_str());
            std::fclose(f);
            // Replace appends the job line, then Remove deletes it, so each round leaves only the
            // header.
            REQUIRE(KESTScheduleSet(&s, 0) == 0);
            REQUIRE(KESTScheduleRemove("/usr/bin/job") == 0);
        }
        // No pid file: nothing to tell, nothing logged.
        REQUIRE(::unlink("/var/run/crond.pid") == 0);
        // This last Set leaves the one job line checked at the end.
        REQUIRE(KESTScheduleSet(&s, 0) == 0);
        bystander.kill(SIGTERM);
        const kest::Result end = bystander.wait();
        REQUIRE(end.signaled() && end.signal() == SIGTERM);
        return 0;
    });
    EXPECT_EQ(r.value, 0);
    std::vector<std::string> want;
    // Each of the four pid texts gives two lines: one from Set and one from Remove, under the
    // update unit. The missing pid file adds none.
    for (int i = 0; i < 4; ++i) {
        want.push_back("crontab_schedule_set (N) Failed to hup crond");
        want.push_back("crontab_update_crontab (N) Failed to hup crond");
    }
    EXPECT_EQ(new_logs(), want);
    EXPECT_EQ(crontab(), std::string(kHead) + "0\t3\t*\t*\t*\troot\t/usr/bin/job\n");
}
