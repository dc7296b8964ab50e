// The migrations that create tasks, killed before any of their writes and
// run again in the same boot, end where an uninterrupted run ends: no task
// twice, no task lost, no temporary left behind.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "kestcore.h"
#include "kestsched.h"
#include "killpoint.hpp"
#include "migrate_fixture.hpp"
#include "updt.h"

using namespace kest::updt::testing;

namespace {

constexpr char kCrontab[] = "/etc/crontab";
constexpr char kHead[] = "SHELL=/bin/sh\n0\t3\t*\t*\t*\troot\t/usr/bin/other-job\n";
constexpr char kLocal[] = "/etc/kestlocalbkp.conf";

class TaskMigrationKilled : public MigrateTest, public kest::test::KillSharded {
protected:
    void SetUp() override {
        MigrateTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        sb().mkdir("/usr/kest");
        sb().mkdir("/usr/kest/etc");
        sb().mkdir("/usr/kest/bin");
        sb().mkdir("/var/run");
    }

    // The boot's starting point: an older release's lines and lists, and
    // a store that already holds a task of the user's.
    void lay_out() {
        for (const char *p : {KEST_SCHED_STORE_MASTER, KEST_SCHED_STORE_WORK, UPDT_SMART_TASKS_FILE, kLocal})
            if (sb().exists(p)) sb().remove(p);
        for (const std::string &dir : {std::string("/usr/kest/etc"), std::string("/tmp")})
            for (const std::string &name : entries(dir))
                if (name.starts_with("scheduled_tasks")) sb().remove(dir + "/" + name);
        sb().write(kCrontab, std::string(kHead) +
                                 "5\t2-20/6\t*\t*\t1,3\troot\t/usr/kest/bin/kestlocalbkp -a \"nightly\"\n"
                                 "0\t3\t*\t*\t1\troot\t/usr/kest/bin/smartctl -t short /dev/sda\n",
                   0644);
        sb().write(kLocal, "[nightly]\n\tbkp_folders=\"/a\"\n[weekly]\n\tbkp_folders=\"/b\"\n");
        sb().write(UPDT_SMART_TASKS_FILE, "/dev/sdc\tquick\t7f\t3:15\n/dev/sdq\textend\t2\t4:0\n");
        const std::string user = "[1]\nid=1\nname=mine\nrun hour=1\nrun min=0\napp=\napp name=\naction=\n"
                                 "cmd=dHJ1ZQ==\nstate=enabled\ntype=daily\n";
        sb().write(KEST_SCHED_STORE_MASTER, user, 0644);
        sb().write(KEST_SCHED_STORE_WORK, user, 0644);
    }

    std::vector<std::string> entries(const std::string &dir) {
        std::vector<std::string> out;
        for (const std::string &n : sb().list(dir)) out.push_back(n);
        return out;
    }

    // Every file the migrations touch, and the names beside the store.
    std::string snapshot() {
        std::string s;
        for (const char *p : {kCrontab, kLocal, UPDT_SMART_TASKS_FILE, KEST_SCHED_STORE_MASTER, KEST_SCHED_STORE_WORK})
            s += std::string(p) + ":" + (sb().exists(p) ? sb().read(p) : "absent") + "\n";
        for (const std::string &dir : {std::string("/usr/kest/etc"), std::string("/tmp")})
            for (const std::string &name : entries(dir))
                if (name.starts_with("scheduled_tasks")) s += dir + "/" + name + "\n";
        return s;
    }
};

int both() {
    const int smart = UpdateSmartTasksToTask();
    const int backup = UpdateBackupCrontabToTask();
    return smart < 0 || backup < 0 ? -1 : 0;
}

}  // namespace

TEST_P(TaskMigrationKilled, ARunAgainAfterAKillAtEveryWriteEndsAsAnUninterruptedRun) {
    lay_out();
    ASSERT_EQ(run(both), 0);
    const std::string want = snapshot();
    // The uninterrupted run: two S.M.A.R.T. tasks and one backup task
    // beside the user's, the old lines gone.
    ASSERT_NE(want.find("[4]\n"), std::string::npos) << want;
    ASSERT_EQ(want.find("[5]\n"), std::string::npos) << want;
    ASSERT_EQ(want.find("smartctl"), std::string::npos) << want;

    const int points = kest::test::each_kill_point(
        shard(),
        [&](int k) {
            lay_out();
            const kest::appliance::RunResult r = sb().call([k] {
                kest_killpoint_arm(k);
                return both();
            });
            return r.signal == SIGKILL;
        },
        [&](int k) {
            ASSERT_EQ(run(both), 0) << "after a kill at point " << k;
            EXPECT_EQ(snapshot(), want) << "after a kill at point " << k;
        });
    EXPECT_GT(points, 10);
}

KEST_KILL_SHARDS(TaskMigrationKilled, 2);
