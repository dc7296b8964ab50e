// Debian's cron reads the table the schedule back end writes, and starts
// the task runner at a task's time; the runner's own rules.
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "backends_internal.h"
#include "kestrun.hpp"
#include "kestsleep.hpp"
#include "cron_peer.hpp"
#include "sandbox_fixture.hpp"
#include "sched_fixture.hpp"
#include "testsupport.hpp"

using kest::appliance::RunResult;
using namespace kest::sched;
using namespace kest::sched::testing;

namespace {

using kest::appliance::kCron;
// Debian's libfaketime: cron's clock, set by FAKETIME.
constexpr char kFaketime[] = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1";
// Debian's stock crontab head. A sync must leave it at the very start of the table.
constexpr char kHead[] = "SHELL=/bin/sh\nPATH=/usr/sbin:/usr/bin:/sbin:/bin\n17\t*\t*\t*\t*\troot\tcd / && run-parts --report /etc/cron.hourly\n";

// Runs cron (inside a sandbox call) with its clock three seconds before
// 10:01 UTC until /tmp/marker appears or 30 s pass: 0 when it appeared.
int cron_until_marker() {
    ::setenv("LD_PRELOAD", kFaketime, 1);
    ::setenv("FAKETIME", "@2030-06-01 10:00:57", 1);
    // cron inherits the faked clock through its environment. Unsetting both variables right after
    // the spawn keeps the test process and later children on the real clock, and -f keeps cron in
    // the foreground so it can be killed and reaped here.
    kest::Child cron = kest::spawn(kest::Argv{{kCron, "-f", "-L", "15"}});
    ::unsetenv("LD_PRELOAD");
    ::unsetenv("FAKETIME");
    // 300 polls of 100 ms make the 30 s limit. The marker is written only by the task's own
    // command.
    for (int i = 0; i < 300 && ::access("/tmp/marker", F_OK) != 0; ++i) kest::sleep_ms(100);
    // Stopping and reaping cron keeps it from running on into later calls.
    cron.kill(SIGTERM);
    cron.wait();
    return ::access("/tmp/marker", F_OK) == 0 ? 0 : 1;
}

TaskPtr task(const char *cmd, void (*set)(KEST_SCHED_TASK &)) {
    // A failed allocation returns the empty pointer for the caller's REQUIRE. The command is set
    // before the hook, so the hook may still change any field.
    TaskPtr t(KESTSchedTaskAlloc());
    if (!t) return t;
    KESTSchedTaskSetCmd(t.get(), cmd);
    set(*t);
    return t;
}

}  // namespace

class CronPeerSched : public kest::appliance::CronPeerTest {
protected:
    void prepare_sandbox() override {
        CronPeerTest::prepare_sandbox();
        // A fatal failure in the base setup stops here, before any files are written into a
        // sandbox that is not ready.
        if (HasFatalFailure()) return;
        // The task runner's jobs run in a PAM session.
        kest::appliance::cron_sessions(sb());
        sb().mkdir("/usr/kest");
        sb().mkdir("/usr/kest/etc");
        sb().mkdir("/usr/kest/bin");
        // The built runner goes to the path the cron lines name, and the crontab starts with only
        // the stock head.
        sb().write(KEST_SCHED_TASK_RUNNER, file_of(KESTSCHEDTASK_BIN), 0755);
        sb().write("/etc/crontab", kHead, 0644);
    }
};

TEST_F(CronPeerSched, CronReadsTheSyncedTableWithoutError) {
    RunResult r = sb().call([] {
        // One task for each shape: the default, weekly on Monday, Friday and Saturday at 23:59,
        // monthly on the 31st, yearly on 29 February, once on 1 January 2031, every 3 hours from 8
        // to 23, and a disabled one.
        void (*sets[])(KEST_SCHED_TASK &) = {
            [](KEST_SCHED_TASK &) {},
            [](KEST_SCHED_TASK &t) { t.type = 2, copy_cut(t.week, 8, "0100011"), t.runHour = 23, t.runMin = 59; },
            [](KEST_SCHED_TASK &t) { t.type = 3, t.startDay = 31; },
            [](KEST_SCHED_TASK &t) { t.type = 4, t.startDay = 29, t.startMonth = 2; },
            [](KEST_SCHED_TASK &t) { t.type = 0, t.startYear = 2031, t.startDay = 1, t.startMonth = 1; },
            [](KEST_SCHED_TASK &t) { t.runHour = 8, t.repeatHour = 3, t.lastWorkHour = 23; },
            [](KEST_SCHED_TASK &t) { t.state = 0, t.runMin = 7; },
        };
        for (auto set : sets) {
            TaskPtr t = task("/bin/true", set);
            REQUIRE(t && KESTSchedTaskSave(t.get()) == 0);
        }
        // A last work hour past the day is refused.
        TaskPtr t = task("/bin/true", [](KEST_SCHED_TASK &t) { t.repeatHour = 1, t.lastWorkHour = 4294967295u; });
        // 4294967295 is the largest unsigned value. With a 1-hour repeat, the save is refused
        // instead of writing an hour list past 23.
        REQUIRE(t && KESTSchedTaskSave(t.get()) == -1);
        return 0;
    });
    ASSERT_EQ(r.value, 0);
    const std::string table = sb().read("/etc/crontab");
    EXPECT_EQ(table.find(kHead), 0u);
    // Weekly days become cron's day-of-week list. The repeat becomes an hour list: 8 plus 3 per
    // step, up to 23, gives 8,11,14,17,20,23.
    EXPECT_NE(table.find("59\t23\t*\t*\t1,5,6\troot\t"), std::string::npos);
    EXPECT_NE(table.find("0\t8,11,14,17,20,23\t*\t*\t*\troot\t"), std::string::npos);
    EXPECT_EQ(table.find("\t7\t"), std::string::npos);
    // cron_reads gives what cron logged while reading the table. It must show the table loaded and
    // no line refused.
    const auto lines = cron_reads();
    EXPECT_TRUE(loaded(lines)) << ::testing::PrintToString(lines);
    EXPECT_FALSE(complains(lines)) << ::testing::PrintToString(lines);

    // The control: cron is heard refusing a line the check keeps out.
    sb().write("/etc/crontab", table + "60\t1\t*\t*\t*\troot\t/bin/true\n", 0644);
    // Minute 60 is out of range. If cron's complaint about it were not heard, the passing check
    // above would prove nothing.
    EXPECT_TRUE(complains(cron_reads()));
}

TEST_F(CronPeerSched, CronStartsTheRunnerAtTheTasksMinute) {
    // Without libfaketime the clock cannot be set, so the test stops at once and names the
    // package.
    ASSERT_EQ(::access(kFaketime, R_OK), 0) << kFaketime << " (package libfaketime) is missing";
    // cron's clock starts three seconds before the task's minute (the
    // sandbox keeps UTC), so the wait does not depend on the wall clock.
    RunResult r = sb().call(
        [&] {
            TaskPtr t = task("echo ran >> /tmp/marker", [](KEST_SCHED_TASK &) {});
            REQUIRE(t);
            t->runHour = 10;
            t->runMin = 1;
            REQUIRE(KESTSchedTaskSave(t.get()) == 0);
            return cron_until_marker();
        },
        60);
    ASSERT_EQ(r.value, 0) << ::testing::PrintToString(sb().log_texts());
    EXPECT_EQ(sb().read("/tmp/marker"), "ran\n");
    EXPECT_EQ(kest::appliance::log_matching(sb(), "ended with status 3").size(), 1u);
}

// After a boot /tmp holds no work copy: cron still starts the stored task.
TEST_F(CronPeerSched, CronRunsAStoredTaskAfterAReboot) {
    ASSERT_EQ(::access(kFaketime, R_OK), 0) << kFaketime << " (package libfaketime) is missing";
    RunResult r = sb().call([&] {
        TaskPtr t = task("echo ran >> /tmp/marker", [](KEST_SCHED_TASK &) {});
        REQUIRE(t);
        t->runHour = 10;
        t->runMin = 1;
        REQUIRE(KESTSchedTaskSave(t.get()) == 0);
        return 0;
    });
    ASSERT_EQ(r.value, 0);
    // Removing the work copy plays the reboot, so the runner has to find the task in its stored
    // copy.
    sb().remove(KEST_SCHED_STORE_WORK);
    r = sb().call(
        [&] {
            return cron_until_marker();
        },
        60);
    ASSERT_EQ(r.value, 0) << ::testing::PrintToString(sb().log_texts());
    EXPECT_EQ(sb().read("/tmp/marker"), "ran\n");
}

TEST_F(CronPeerSched, TheRunnerRunsOnlyWhatIsDue) {
    ASSERT_EQ(::access(kFaketime, R_OK), 0) << kFaketime << " (package libfaketime) is missing";
    // The runner's "today" is a fixed noon, so no run straddles midnight.
    kest::appliance::RunOptions at_noon;
    // preload_env gives the environment lines that load libfaketime into the runner. FAKETIME then
    // fixes the runner's clock at noon on 1 June 2030.
    for (std::string &e : kest::testing::preload_env(kFaketime)) at_noon.env.push_back(std::move(e));
    at_noon.env.push_back("FAKETIME=@2030-06-01 12:00:00");
    struct Case {
        const char *what;
        void (*set)(KEST_SCHED_TASK &);
        // runs says whether the marker must exist after one call of the runner.
        bool runs;
    } cases[] = {
        {"enabled daily", [](KEST_SCHED_TASK &) {}, true},
        {"disabled", [](KEST_SCHED_TASK &t) { t.state = 0; }, false},
        {"once another year", [](KEST_SCHED_TASK &t) { t.type = 0, t.startYear = 2029, t.startMonth = 6, t.startDay = 1; },
         false},
        {"once another day", [](KEST_SCHED_TASK &t) { t.type = 0, t.startYear = 2030, t.startMonth = 6, t.startDay = 2; },
         false},
        {"once today", [](KEST_SCHED_TASK &t) { t.type = 0, t.startYear = 2030, t.startMonth = 6, t.startDay = 1; },
         true},
    };
    for (const Case &c : cases) {
        // A marker left by an earlier case would read as a run.
        if (sb().exists("/tmp/marker")) sb().remove("/tmp/marker");
        RunResult r = sb().call([&c] {
            TaskPtr t = task("echo ran >> /tmp/marker", c.set);
            REQUIRE(t && KESTSchedTaskSave(t.get()) == 0);
            // The task's id comes back as the call's value, which must be positive below.
            return static_cast<int>(t->id);
        });
        ASSERT_GT(r.value, 0) << c.what;
        // The runner is started directly with the fixed clock, not through cron. It exits 0
        // whether or not the task was due.
        RunResult run = sb().run({KEST_SCHED_TASK_RUNNER, "--run", "id=" + std::to_string(r.value)}, at_noon);
        EXPECT_EQ(run.exit_code, 0) << c.what << run.err;
        EXPECT_EQ(sb().exists("/tmp/marker"), c.runs) << c.what;
    }
    // An unknown id exits 1, and arguments without --run exit 2.
    EXPECT_EQ(sb().run({KEST_SCHED_TASK_RUNNER, "--run", "id=99"}).exit_code, 1);
    EXPECT_EQ(sb().run({KEST_SCHED_TASK_RUNNER, "id=1"}).exit_code, 2);
}

TEST_F(CronPeerSched, ARunningTaskIsNotStartedTwiceUnlessItMayBe) {
    // Round 0 forbids a second start while a run is going on; round 1 allows it.
    for (int same_time : {0, 1}) {
        if (sb().exists("/tmp/runs")) sb().remove("/tmp/runs");
        RunResult r = sb().call([same_time] {
            TaskPtr t = task("echo start >> /tmp/runs; sleep 1", [](KEST_SCHED_TASK &) {});
            REQUIRE(t);
            t->canRunTaskSameTime = same_time;
            REQUIRE(KESTSchedTaskSave(t.get()) == 0);
            const std::string id = "id=" + std::to_string(t->id);
            // The first runner starts in the background. Its command sleeps one second after
            // writing, so it is still running when the second runner is called.
            kest::Child first = kest::spawn(kest::Argv{{KEST_SCHED_TASK_RUNNER, "--run", id}});
            // The first runs (as slowly as a busy machine starts it) before the second comes.
            REQUIRE(kest::testing::wait_for_file("/tmp", "runs"));
            REQUIRE(kest::run(kest::Argv{{KEST_SCHED_TASK_RUNNER, "--run", id}}).exit_code() == 0);
            REQUIRE(first.wait().exit_code() == 0);
            return 0;
        });
        ASSERT_EQ(r.value, 0);
        EXPECT_EQ(sb().read("/tmp/runs"), same_time ? "start\nstart\n" : "start\n") << same_time;
    }
    // Only round 0 skips, so the skip message appears once over both rounds.
    EXPECT_EQ(kest::appliance::log_matching(sb(), "is still running, this run is skipped").size(), 1u);
    // The runner's directory under /var/run must be private to its owner, with mode 0700.
    EXPECT_EQ(sb().lstat("/var/run/kestschedtask").st_mode & 07777, 0700u);
}
