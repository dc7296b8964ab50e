// The task store across a reboot, concurrent writers of the store and of
// /etc/crontab, and tasks run as their owner.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "backends_internal.h"
#include "kestcrontab.h"
#include "sandbox_fixture.hpp"
#include "sched_fixture.hpp"
#include "kestrun.hpp"

using kest::appliance::RunResult;
using kest::appliance::SandboxTest;
using namespace kest::sched;
using namespace kest::sched::testing;

namespace {

constexpr char kHead[] = "SHELL=/bin/sh\n0\t3\t*\t*\t*\troot\t/usr/bin/other-job\n";
// The tail of a task's crontab line after its five time fields; the tests append an id and a
// newline, so kRunLine + "3\n" is the whole tail of task 3's line.
constexpr char kRunLine[] = "\troot\t/usr/kest/bin/kestschedtask --run id=";

// Builds an unsaved task that runs cmd under the user-defined app; when allocation fails it
// returns the empty pointer, which callers catch with REQUIRE(t).
TaskPtr command_task(const std::string &name, const std::string &cmd) {
    TaskPtr t(KESTSchedTaskAlloc());
    if (!t) return t;
    KESTSchedTaskSetName(t.get(), name.c_str());
    KESTSchedTaskSetCmd(t.get(), cmd.c_str());
    KESTSchedTaskSetApp(t.get(), "KEST.QWN.TaskScheduler.UserDefined");
    return t;
}

// How often text occurs in hay.
std::size_t count_of(const std::string &hay, const std::string &text) {
    std::size_t n = 0;
    // The search resumes one character past each hit, so overlapping hits all count:
    // count_of("aaa", "aa") is 2. The tests expect 1, so a doubled line or section fails.
    for (std::size_t p = hay.find(text); p != std::string::npos; p = hay.find(text, p + 1)) ++n;
    return n;
}

}  // namespace

class TaskStore : public SandboxTest {
protected:
    // Returns at once if the base set-up skipped the test. Otherwise it creates the directories
    // the store uses, copies the built runner binary to the runner's path with mode 0755, and
    // starts the crontab as kHead alone.
    void SetUp() override {
        SandboxTest::SetUp();
        if (IsSkipped()) return;
        sb().mkdir("/usr/kest");
        sb().mkdir("/usr/kest/etc");
        sb().mkdir("/usr/kest/bin");
        sb().mkdir("/var/run");
        sb().write(KEST_SCHED_TASK_RUNNER, file_of(KESTSCHEDTASK_BIN), 0755);
        sb().write("/etc/crontab", kHead, 0644);
    }
    // What a boot leaves of /tmp and /run: nothing.
    void reboot() {
        // Removes only the work copy and the runs' output file. The master copy survives, and the
        // reboot tests depend on that.
        for (const char *p : {KEST_SCHED_STORE_WORK, "/tmp/ran"})
            if (sb().exists(p)) sb().remove(p);
    }
    // Runs the runner binary inside the sandbox the way a cron line would, with "--run id=N", and
    // returns its exit code.
    int run_task(long id) {
        return sb().run({KEST_SCHED_TASK_RUNNER, "--run", "id=" + std::to_string(id)}).exit_code;
    }
};

TEST_F(TaskStore, ARebootKeepsEveryTaskRunnableListedAndBesideNewOnes) {
    // Saves three tasks whose commands append their own number to /tmp/ran, so a later run shows
    // which task ran.
    RunResult r = sb().call([] {
        for (int i = 1; i <= 3; ++i) {
            TaskPtr t = command_task("old " + std::to_string(i), "echo " + std::to_string(i) + " >> /tmp/ran");
            REQUIRE(t && KESTSchedTaskSave(t.get()) == 0);
        }
        return 0;
    });
    ASSERT_EQ(r.value, 0);
    // The master as it stands after the first saves. After the later save it must still be the
    // start of the file.
    const std::string master = sb().read(KEST_SCHED_STORE_MASTER);

    reboot();
    // With the work copy gone, running task 2 must rebuild the store from the master and run only
    // task 2's command, so the output is exactly "2\n".
    EXPECT_EQ(run_task(2), 0);
    EXPECT_EQ(sb().exists("/tmp/ran") ? sb().read("/tmp/ran") : "", "2\n");

    reboot();
    r = sb().call([] {
        KEST_SCHED_TASK *list = nullptr;
        const int n = KESTSchedTaskListGet(&list, nullptr);
        std::vector<std::string> names = names_of(list);
        KESTSchedTaskListFree(&list);
        // The order of the list is not part of the check, so the names are sorted before they are
        // compared.
        std::sort(names.begin(), names.end());
        REQUIRE(n == 3);
        REQUIRE((names == std::vector<std::string>{"old 1", "old 2", "old 3"}));
        return 0;
    });
    EXPECT_EQ(r.value, 0);

    reboot();
    // A save after a reboot must take its id from the master, so the new task gets 4 and not 1.
    r = sb().call([] {
        TaskPtr t = command_task("new", "/bin/true");
        REQUIRE(t && KESTSchedTaskSave(t.get()) == 0);
        return static_cast<int>(t->id);
    });
    EXPECT_EQ(r.value, 4);
    const std::string now = sb().read(KEST_SCHED_STORE_MASTER);
    // A find result of 0 means the old master text is an untouched prefix of the new one: the new
    // task's section was only appended.
    EXPECT_EQ(now.find(master), 0u);
    for (const char *name : {"name=old 1\n", "name=old 2\n", "name=old 3\n", "name=new\n"})
        EXPECT_EQ(count_of(now, name), 1u) << name;
    EXPECT_EQ(sb().read(KEST_SCHED_STORE_WORK), now);
    const std::string table = sb().read("/etc/crontab");
    // Exactly one runner line for each of ids 1 to 4: the reboot neither lost nor doubled a cron
    // line.
    for (int id = 1; id <= 4; ++id) EXPECT_EQ(count_of(table, kRunLine + std::to_string(id) + "\n"), 1u) << id;
}

TEST_F(TaskStore, AfterARebootAnotherUsersWorkCopyIsReplacedByTheMaster) {
    RunResult r = sb().call([] {
        TaskPtr t = command_task("kept", "echo kept >> /tmp/ran");
        REQUIRE(t && KESTSchedTaskSave(t.get()) == 0);
        return 0;
    });
    ASSERT_EQ(r.value, 0);
    const std::string master = sb().read(KEST_SCHED_STORE_MASTER);
    sb().write("/etc/precious", "root's own\n", 0600);
    // Each plant leaves a bad work copy behind after a reboot. The first is a copy owned by uid
    // 65534, made from the master with one 28-character piece swapped for another of the same
    // length, so it differs from the master only there. The second is a symlink to a file only
    // root may read.
    struct Plant {
        const char *what;
        void (*plant)(kest::appliance::Sandbox &, const std::string &);
    } plants[] = {
        {"a file of uid 65534", [](kest::appliance::Sandbox &sb, const std::string &text) {
             std::string evil = text;
             evil.replace(evil.find("ZWNobyBrZXB0ID4+IC90bXAvcmFu"), 28, "ZWNobyBldmlsID4+IC90bXAvcmFu");
             sb.write(KEST_SCHED_STORE_WORK, evil, 0644, 65534, 65534);
         }},
        {"a link to root's file", [](kest::appliance::Sandbox &sb, const std::string &) {
             sb.symlink("/etc/precious", KEST_SCHED_STORE_WORK);
         }},
    };
    for (const Plant &p : plants) {
        reboot();
        p.plant(sb(), master);
        // Running task 1 must ignore the planted copy and use the master, so the output is
        // "kept\n".
        EXPECT_EQ(run_task(1), 0) << p.what;
        EXPECT_EQ(sb().exists("/tmp/ran") ? sb().read("/tmp/ran") : "", "kept\n") << p.what;
        // lstat, not stat, so a symlink left in place shows as not regular. The work copy must end
        // up a regular file owned by root, mode 0644, equal to the master, and the linked file
        // must be unchanged, so nothing was written through the link.
        const struct stat st = sb().lstat(KEST_SCHED_STORE_WORK);
        EXPECT_TRUE(S_ISREG(st.st_mode)) << p.what;
        EXPECT_EQ(st.st_uid, 0u) << p.what;
        EXPECT_EQ(st.st_mode & 07777, 0644u) << p.what;
        EXPECT_EQ(sb().read(KEST_SCHED_STORE_WORK), master) << p.what;
        EXPECT_EQ(sb().read("/etc/precious"), "root's own\n") << p.what;
    }
    // The lock directory the store uses must belong to root alone, with mode 0700.
    EXPECT_EQ(sb().lstat(kest::kRootLockDir).st_mode & 07777, 0700u);
    EXPECT_EQ(sb().lstat(kest::kRootLockDir).st_uid, 0u);
}

TEST_F(TaskStore, EightCreatorsAndCrontabWritersAtOnceLoseNothing) {
    // Six rounds give the race more chances to show. Each round starts with no store and a fresh
    // crontab, so ids restart at 1.
    for (int round = 0; round < 6; ++round) {
        for (const char *p : {KEST_SCHED_STORE_WORK, KEST_SCHED_STORE_MASTER})
            if (sb().exists(p)) sb().remove(p);
        sb().write("/etc/crontab", kHead, 0644);
        RunResult r = sb().call([] {
            // A start gate: every child blocks reading the pipe until the parent closes its write
            // end, and then every read returns 0 at once. Each child closes its own copy of the
            // write end, or end of file would never arrive.
            int go[2];
            REQUIRE(::pipe(go) == 0);
            std::vector<pid_t> kids;
            for (int i = 0; i < 12; ++i) {
                const pid_t pid = ::fork();
                if (pid == 0) {
                    ::close(go[1]);
                    char c;
                    (void)::read(go[0], &c, 1);  // all start together
                    // Children 0 to 7 save a task and exit with its id, or 0 on failure. Children
                    // 8 to 11 write a crontab entry and exit with 100 + i (108 to 111), which is
                    // below 256 and above any id here.
                    if (i < 8) {
                        TaskPtr t = command_task("c" + std::to_string(i), "/bin/true");
                        kest::exit_child(t && KESTSchedTaskSave(t.get()) == 0 ? t->id : 0);
                    }
                    KESTSCHEDULE s{};
                    // Every weekday (seven bits), at 01:i, with its own command so each writer's
                    // line can be found. The second argument of KESTScheduleSet alternates between
                    // 0 and 1 with i.
                    s.weekdays = 0x7f, s.firstHour = 1, s.lastHour = 1, s.minute = i;
                    std::snprintf(s.szCommand, sizeof s.szCommand, "/usr/bin/job%d", i);
                    kest::exit_child(KESTScheduleSet(&s, i % 2) == 0 ? 100 + i : 0);
                }
                kids.push_back(pid);
            }
            ::close(go[0]);
            ::close(go[1]);
            std::set<int> ids;
            int writers = 0;
            for (pid_t pid : kids) {
                int st = 0;
                REQUIRE(::waitpid(pid, &st, 0) == pid && WIFEXITED(st));
                const int v = WEXITSTATUS(st);
                // Exit codes of 100 and up are the crontab writers; every other code must be a
                // nonzero id. A set equal to {1..8} means each creator got a distinct id and none
                // was skipped.
                if (v >= 100) {
                    ++writers;
                } else {
                    REQUIRE(v > 0);
                    ids.insert(v);
                }
            }
            REQUIRE(writers == 4);
            REQUIRE((ids == std::set<int>{1, 2, 3, 4, 5, 6, 7, 8}));
            return 0;
        });
        ASSERT_EQ(r.value, 0) << "round " << round;
        const std::string store = sb().read(KEST_SCHED_STORE_MASTER);
        const std::string table = sb().read("/etc/crontab");
        for (int i = 0; i < 8; ++i) {
            // Each creator's section appears in the store once, and each id from 1 to 8 has one
            // runner line.
            EXPECT_EQ(count_of(store, "name=c" + std::to_string(i) + "\n"), 1u) << round << " " << i;
            EXPECT_EQ(count_of(table, kRunLine + std::to_string(i + 1) + "\n"), 1u) << round << " " << i;
        }
        for (int i = 8; i < 12; ++i)
            EXPECT_EQ(count_of(table, "\troot\t/usr/bin/job" + std::to_string(i) + "\n"), 1u) << round << " " << i;
        EXPECT_EQ(sb().read(KEST_SCHED_STORE_WORK), store);
        EXPECT_EQ(table.find(kHead), 0u);
        // Stops after the first failing round so that one fault is not reported six times.
        if (HasFailure()) break;
    }
}

TEST_F(TaskStore, TasksRunAsTheirOwner) {
    struct Case {
        // Owner 65534's command prints its uid, its groups and $HOME, and the expected text holds
        // one group and the home from that user's entry. Owner 0 prints only its uid. Owner 4242
        // has no user entry, so the runner exits 1 and writes nothing.
        uint32_t owner;
        int exit_code;
        const char *ran_as;  // nullptr: nothing ran
    } cases[] = {
        {65534, 0, "65534\n65534\n/nonexistent\n"},
        {0, 0, "0\n"},
        {4242, 1, nullptr},  // no such user any more
    };
    for (const Case &c : cases) {
        // Clears the previous case's output so that a case that runs nothing can be told apart.
        if (sb().exists("/tmp/ran_as")) sb().remove("/tmp/ran_as");
        RunResult r = sb().call([&c] {
            TaskPtr t = command_task("as owner",
                                     c.owner ? "id -u > /tmp/ran_as; id -G >> /tmp/ran_as; echo $HOME >> /tmp/ran_as"
                                             : "id -u > /tmp/ran_as");
            REQUIRE(t);
            t->owner = c.owner;
            REQUIRE(KESTSchedTaskSave(t.get()) == 0);
            return static_cast<int>(t->id);
        });
        ASSERT_GT(r.value, 0) << c.owner;
        EXPECT_EQ(run_task(r.value), c.exit_code) << c.owner;
        if (c.ran_as) {
            EXPECT_EQ(sb().exists("/tmp/ran_as") ? sb().read("/tmp/ran_as") : "", c.ran_as) << c.owner;
            if (c.owner) {
                // The file's owner shows that the command itself ran under that uid; this is
                // checked only for nonzero owners.
                EXPECT_EQ(sb().lstat("/tmp/ran_as").st_uid, c.owner);
            }
        } else {
            EXPECT_FALSE(sb().exists("/tmp/ran_as")) << c.owner;
        }
    }
    // Across all three runs, the log must hold the missing-owner line exactly once.
    EXPECT_EQ(kest::appliance::log_matching(sb(), "owner [4242] does not exist, not run").size(), 1u);
    EXPECT_EQ(kest::appliance::log_matching(sb(), "ended with status 4").size(), 1u);
}

TEST_F(TaskStore, SyncKeepsOtherProgramsLinesThatNameTheRunner) {
    // Lines that mention the runner without being a task's run line: inside another command, in a
    // comment, with another option, and as a file being copied. Sync must keep every one of them,
    // in order and unchanged.
    const std::string others = std::string(kHead) +
                               "0\t4\t*\t*\t*\troot\t/usr/bin/check /usr/kest/bin/kestschedtask --run id=1\n"
                               "# /usr/kest/bin/kestschedtask --run id=1 runs the tasks\n"
                               "5\t1\t*\t*\t*\troot\t/usr/kest/bin/kestschedtask --help\n"
                               "6\t1\t*\t*\t*\troot\tcp /tmp/kestschedtask /var/tmp\n";
    // Two lines in the run form are added after them: one has the runner's path and an id that no
    // task has (the store is empty), the other a kestschedtask in /tmp. Sync must drop both.
    sb().write("/etc/crontab",
               others + "0\t2\t*\t*\t*\troot\t/usr/kest/bin/kestschedtask --run id=9\n" +
                   "0\t2\t*\t*\t*\troot\t/tmp/kestschedtask --run id=3\n",
               0644);
    RunResult r = sb().call([] { return kestschedule_sync(); });
    ASSERT_EQ(r.value, 0);
    EXPECT_EQ(sb().read("/etc/crontab"), others);
}
