// The schedule back end on the appliance's paths: the task store, the cron
// lines, id allocation and runs.
#include <signal.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "sandbox_fixture.hpp"
#include "sched_fixture.hpp"
#include "backends_internal.h"
#include "kestfd.hpp"
#include "kestrewrite.hpp"
#include "kestrun.hpp"
#include "killpoint.hpp"
#include "kestshared.hpp"
#include "other_user.hpp"

using kest::appliance::RunResult;
using kest::appliance::SandboxTest;
using namespace kest::sched;
using namespace kest::sched::testing;

namespace {

// A table with a shell setting, a comment and another job; the tests expect these three lines kept
// ahead of the scheduler's lines.
constexpr char kHead[] = "SHELL=/bin/sh\n# m h dom mon dow user command\n0\t3\t*\t*\t*\troot\t/usr/bin/other-job\n";

// A command task as the user interface makes it.
TaskPtr command_task(const char *name, const char *cmd) {
    // Null when allocation fails; callers check it before use.
    TaskPtr t(KESTSchedTaskAlloc());
    if (!t) return t;
    KESTSchedTaskSetName(t.get(), name);
    KESTSchedTaskSetCmd(t.get(), cmd);
    KESTSchedTaskSetApp(t.get(), "KEST.QWN.TaskScheduler.UserDefined");
    return t;
}

std::string section(long id, const std::string &body) { return "[" + std::to_string(id) + "]\n" + body; }

// A daily, enabled task at 1:00 with a fixed cmd, and any extra text after the type line. No blank
// line ends the section.
std::string stored(long id, const char *name, const char *extra = "") {
    return section(id, std::string("id=") + std::to_string(id) + "\nname=" + name +
                           "\nrun hour=1\nrun min=0\napp=\napp name=\naction=\ncmd=dHJ1ZQ==\nstate=enabled\n"
                           "type=daily\n" + extra);
}

}  // namespace

// Sandbox with an existing crontab and the directories that the store and the crond pid file need;
// store() writes one text to both copies.
class ScheduleBackend : public SandboxTest {
protected:
    void prepare_sandbox() override {
        sb().mkdir("/usr/kest");
        sb().mkdir("/usr/kest/etc");
        sb().mkdir("/var/run");
        sb().write("/etc/crontab", kHead, 0644);
    }
    void store(const std::string &text) {
        sb().write(KEST_SCHED_STORE_WORK, text, 0644);
        sb().write(KEST_SCHED_STORE_MASTER, text, 0644);
    }
};

// Each case starts from a fresh task with an empty name and is saved in turn, so the tasks get ids
// 1 to 8 and the table's lines come in that order.
TEST_F(ScheduleBackend, GoldenCronLinesForEveryType) {
    RunResult r = sb().call([] {
        struct Case {
            void (*set)(KEST_SCHED_TASK &);
        };
        const Case cases[] = {
            {[](KEST_SCHED_TASK &t) { t.runHour = 2, t.runMin = 30; }},  // daily
            {[](KEST_SCHED_TASK &t) {
                // The '1' characters at indexes 1 and 5 of the week string give the day-of-week
                // field "1,5".
                t.type = KEST_SCHED_TYPE_WEEKLY, t.runHour = 4, t.runMin = 5;
                copy_cut(t.week, sizeof t.week, "0100010");
            }},
            {[](KEST_SCHED_TASK &t) { t.type = KEST_SCHED_TYPE_MONTHLY, t.startDay = 15, t.runHour = 6; }},
            {[](KEST_SCHED_TASK &t) {
                t.type = KEST_SCHED_TYPE_YEARLY, t.startDay = 4, t.startMonth = 7, t.runMin = 59;
            }},
            {[](KEST_SCHED_TASK &t) {
                // The year has no cron field, so the line is "0 0 1 12 *", with minute and hour
                // left at 0.
                t.type = KEST_SCHED_TYPE_ONCE, t.startYear = 2030, t.startDay = 1, t.startMonth = 12;
            }},
            {[](KEST_SCHED_TASK &t) { t.runHour = 8, t.repeatHour = 3, t.lastWorkHour = 17; }},
            {[](KEST_SCHED_TASK &t) { t.runHour = 8, t.repeatHour = 3, t.lastWorkHour = 16; }},
            {[](KEST_SCHED_TASK &t) { t.state = 0; }},  // disabled: stored, no line
        };
        // The repeat cases run every 3 hours from 8. With last hour 17 the hours are 8,11,14,17;
        // with last hour 16, 17 is past it and the list stops at 14. The disabled eighth task is
        // stored but has no line.
        for (const Case &c : cases) {
            TaskPtr t = command_task("", "/bin/true");
            REQUIRE(t);
            c.set(*t);
            REQUIRE(KESTSchedTaskSave(t.get()) == 0);
        }
        return 0;
    });
    ASSERT_EQ(r.value, 0);
    // Every scheduler line ends with the root user, the runner path and the task id.
    const char *R = "\troot\t/usr/kest/bin/kestschedtask --run id=";
    EXPECT_EQ(sb().read("/etc/crontab"), std::string(kHead) + "30\t2\t*\t*\t*" + R + "1\n" +
                                             "5\t4\t*\t*\t1,5" + R + "2\n" + "0\t6\t15\t*\t*" + R + "3\n" +
                                             "59\t0\t4\t7\t*" + R + "4\n" + "0\t0\t1\t12\t*" + R + "5\n" +
                                             "0\t8,11,14,17\t*\t*\t*" + R + "6\n" + "0\t8,11,14\t*\t*\t*" + R + "7\n");
    // The rewritten table stays owned by root.
    EXPECT_EQ(sb().lstat("/etc/crontab").st_uid, 0u);
    // Both copies hold the same text, every task under its id.
    EXPECT_EQ(sb().read(KEST_SCHED_STORE_WORK), sb().read(KEST_SCHED_STORE_MASTER));
    // The disabled task is stored under id 8, and its empty name is stored as "Task 8".
    EXPECT_NE(sb().read(KEST_SCHED_STORE_WORK).find("[8]\n"), std::string::npos);
    EXPECT_NE(sb().read(KEST_SCHED_STORE_WORK).find("name=Task 8\n"), std::string::npos);
}

TEST_F(ScheduleBackend, SyncReplacesOldRunnerLinesAndMendsTheTable) {
    // An older release's lines under /tmp, a last line without its line
    // feed, a table others could write.
    sb().write("/etc/crontab",
               std::string(kHead) + "0\t1\t*\t*\t*\troot\t/tmp/kestschedtask --run id=9\n" +
                   "0\t2\t*\t*\t*\troot\t/usr/kest/bin/kestschedtask --run id=1\n" + "5\t5\t*\t*\t*\troot\tlast",
               0666);
    // Task 2 is written with hour 1 first and damaged by the text replacement below, so the rest
    // of the section is laid out as for a good task.
    store(stored(1, "one") + stored(2, "bad hour", "") + "\n");
    // Task 2 is damaged in a way cron would refuse: it is left out.
    std::string text = sb().read(KEST_SCHED_STORE_WORK);
    // Replaces the 10 characters "run hour=1" found after "[2]" (not task 1's) with "run hour=24".
    text.replace(text.find("run hour=1", text.find("[2]")), 10, "run hour=24");
    store(text);
    RunResult r = sb().call([] { return kestschedule_sync(); });
    ASSERT_EQ(r.value, 0);
    // Other lines keep their order and the last one gains its line feed. The runner line under
    // /tmp and the old line for id 1 are dropped, and the lines for the stored tasks are appended
    // after the rest.
    EXPECT_EQ(sb().read("/etc/crontab"), std::string(kHead) + "5\t5\t*\t*\t*\troot\tlast\n" +
                                             "0\t1\t*\t*\t*\troot\t/usr/kest/bin/kestschedtask --run id=1\n");
    // The table's mode goes from 0666 to 0644.
    EXPECT_EQ(sb().lstat("/etc/crontab").st_mode & 07777, 0644u);
    EXPECT_EQ(kest::appliance::log_matching(sb(), "cron cannot run").size(), 1u);
}

TEST_F(ScheduleBackend, CreateAndEditRefuseWhatCronWouldRefuse) {
    RunResult r = sb().call([] {
        struct Case {
            const char *what;
            void (*set)(KEST_SCHED_TASK &);
        };
        const Case bad[] = {
            {"minute 60", [](KEST_SCHED_TASK &t) { t.runMin = 60; }},
            {"hour 24", [](KEST_SCHED_TASK &t) { t.runHour = 24; }},
            {"repeat 24", [](KEST_SCHED_TASK &t) { t.repeatHour = 24; }},
            {"last 4294967295", [](KEST_SCHED_TASK &t) { t.lastWorkHour = 4294967295u; }},
            {"monthly day 0", [](KEST_SCHED_TASK &t) { t.type = KEST_SCHED_TYPE_MONTHLY, t.startDay = 0; }},
            {"yearly month 13", [](KEST_SCHED_TASK &t) { t.type = 4, t.startDay = 1, t.startMonth = 13; }},
            {"weekly no day", [](KEST_SCHED_TASK &t) { t.type = 2, copy_cut(t.week, 8, "0000000"); }},
            {"weekly empty", [](KEST_SCHED_TASK &t) { t.type = 2, t.week[0] = '\0'; }},
            {"weekly other char", [](KEST_SCHED_TASK &t) { t.type = 2, copy_cut(t.week, 8, "01x0000"); }},
        };
        // Each case is a new task, so each refusal hits a creation. The error is cleared so each
        // check sees that save's own code.
        for (const Case &c : bad) {
            TaskPtr t = command_task("t", "/bin/true");
            REQUIRE(t);
            c.set(*t);
            KLIBCErrorSet(0);
            REQUIRE(KESTSchedTaskSave(t.get()) == -1);
            REQUIRE(KLIBCErrorGet() == KLIB_ERR_INVALID_ARG);
        }
        // A week of fewer than seven characters counts the days it has.
        TaskPtr ok = command_task("t", "/bin/true");
        ok->type = 2;
        copy_cut(ok->week, 8, "01");
        // Only day 1 is set, giving day-of-week 1. This task takes id 1, since the table shows
        // that none of the refused saves stored anything.
        REQUIRE(KESTSchedTaskSave(ok.get()) == 0);
        ok->runMin = 61;
        // Minute 61 refuses the edit and leaves id 1's line as the first save wrote it.
        REQUIRE(KESTSchedTaskSave(ok.get()) == -1);
        return 0;
    });
    EXPECT_EQ(r.value, 0);
    EXPECT_EQ(sb().read("/etc/crontab"),
              std::string(kHead) + "0\t0\t*\t*\t1\troot\t/usr/kest/bin/kestschedtask --run id=1\n");
}

TEST_F(ScheduleBackend, IdsFillTheFirstGapFromOne) {
    struct Case {
        std::vector<long> ids;
        long want;
    } cases[] = {{{1, 2, 4}, 3}, {{2, 3}, 1}, {{1, 2, 3}, 4}, {{}, 1}, {{-1, 0, 1, 2}, 3}, {{-5, 2}, 1}};
    // Ids below 1 are ignored: {-1, 0, 1, 2} gives 3 and {-5, 2} gives 1.
    for (const Case &c : cases) {
        std::string text;
        for (long id : c.ids) text += stored(id, "x");
        store(text);
        // With no ids the text is empty, and removing the work copy leaves only the empty master
        // to start from.
        if (c.ids.empty()) sb().remove(KEST_SCHED_STORE_WORK);
        RunResult r = sb().call([] {
            long id = 0;
            return kestschedule_id_alloc(&id) == 0 ? static_cast<int>(id) : -1;
        });
        EXPECT_EQ(r.value, c.want) << ::testing::PrintToString(c.ids);
    }
}

TEST_F(ScheduleBackend, UnknownRemovalsTouchNothing) {
    const std::string text = stored(1, "one") + stored(2, "two");
    store(text);
    // Saved so an unchanged inode can show that the table was not rewritten.
    const struct stat before = sb().lstat("/etc/crontab");
    RunResult r = sb().call([] {
        // Removing an id nobody stored is not an error: both entry points return 0.
        REQUIRE(KESTSchedTaskDelete(7) == 0);
        REQUIRE(kestschedule_delete(7) == 0);
        return 0;
    });
    EXPECT_EQ(r.value, 0);
    EXPECT_EQ(sb().read(KEST_SCHED_STORE_WORK), text);
    EXPECT_EQ(sb().read(KEST_SCHED_STORE_MASTER), text);
    EXPECT_EQ(sb().read("/etc/crontab"), kHead);
    EXPECT_EQ(sb().lstat("/etc/crontab").st_ino, before.st_ino);
    // A stored id returns 1 and leaves only task 1's section in the master.
    r = sb().call([] { return KESTSchedTaskDelete(2); });
    EXPECT_EQ(r.value, 1);
    EXPECT_EQ(sb().read(KEST_SCHED_STORE_MASTER), stored(1, "one"));
}

TEST_F(ScheduleBackend, StoreKeepsCommandsAndAppendsNewIds) {
    store(stored(1, "one"));
    // A command with quotes, a shell variable and a line feed, to check that it comes back byte
    // for byte.
    const char *cmd = "printf '%s\\n' \"$HOME\" > /tmp/out\necho 'two'";
    RunResult r = sb().call([cmd] {
        TaskPtr t = command_task("line\nfeed", cmd);
        REQUIRE(t);
        REQUIRE(KESTSchedTaskSave(t.get()) == 0);
        // Id 1 is taken, so the new task gets 2 and its section is appended.
        REQUIRE(t->id == 2);
        TaskPtr back = blank_task();
        REQUIRE(KESTSchedTaskLoad(2, back.get()) == 0);
        REQUIRE(std::strcmp(back->cmd, cmd) == 0);
        // The name's line feed is stored as a space.
        REQUIRE(std::strcmp(back->name, "line feed") == 0);
        REQUIRE(back->backend == KEST_SCHED_BACKEND_SCHEDULE);
        return 0;
    });
    EXPECT_EQ(r.value, 0);
    const std::string text = sb().read(KEST_SCHED_STORE_WORK);
    EXPECT_EQ(text.find(stored(1, "one")), 0u);
    EXPECT_NE(text.find("[2]\n"), std::string::npos);
    EXPECT_NE(text.find(std::string("cmd=") + KESTEncodingBase64EncodeString(cmd, static_cast<int>(std::strlen(cmd)))),
              std::string::npos);
    // The command is stored only in its base64 form, so its raw text never appears.
    EXPECT_EQ(text.find("$HOME"), std::string::npos);
}

TEST_F(ScheduleBackend, DamagedSectionsAreLeftOutOfListsAndFailLookups) {
    store(stored(1, "one") + section(2, "id=2\nname=no cmd\nrun hour=1\nrun min=0\napp=\napp name=\naction=\n"
                                        "state=enabled\ntype=daily\n") +
          section(3, "id=3\nname=bad cmd\nrun hour=1\nrun min=0\napp=\napp name=\naction=\ncmd=!!\n"
                     "state=enabled\ntype=daily\n") +
          stored(4, "four"));
    RunResult r = sb().call([] {
        KEST_SCHED_TASK *list = nullptr;
        // Task 2 lacks cmd and task 3's cmd is not valid base64, so both are left out. Two of the
        // four tasks come back, in the reverse of the store's order.
        REQUIRE(kestschedule_list(&list, nullptr) == 2);
        REQUIRE(names_of(list) == (std::vector<std::string>{"four", "one"}));
        KESTSchedTaskListFree(&list);
        TaskPtr t = blank_task();
        // A damaged section fails the lookup with -1, while an absent id returns 0 and marks the
        // record NOT_EXISTED.
        REQUIRE(kestschedule_get_by_id(3, t.get()) == -1);
        REQUIRE(kestschedule_get_by_id(9, t.get()) == 0);
        REQUIRE(t->state == KEST_SCHED_STATE_NOT_EXISTED);
        KLIBCErrorSet(0);
        REQUIRE(KESTSchedTaskLoad(9, t.get()) == -1);
        REQUIRE(KLIBCErrorGet() == KLIB_ERR_NOT_FOUND);
        // An id below -1 is refused as invalid; -1 with back end 0 is only not found.
        REQUIRE(KESTSchedTaskLoad(-2, t.get()) == -1);
        REQUIRE(KLIBCErrorGet() == KLIB_ERR_INVALID_ARG);
        t->backend = 0;
        REQUIRE(KESTSchedTaskLoad(-1, t.get()) == -1);
        REQUIRE(KLIBCErrorGet() == KLIB_ERR_NOT_FOUND);
        return 0;
    });
    EXPECT_EQ(r.value, 0);
}

TEST_F(ScheduleBackend, AMissingWorkCopyStartsFromTheMaster) {
    sb().write(KEST_SCHED_STORE_MASTER, stored(1, "one") + stored(2, "two"), 0644);
    RunResult r = sb().call([] {
        TaskPtr t = command_task("three", "/bin/true");
        REQUIRE(KESTSchedTaskSave(t.get()) == 0);
        return static_cast<int>(t->id);
    });
    EXPECT_EQ(r.value, 3);  // the work copy came back from the master first
    const std::string text = sb().read(KEST_SCHED_STORE_WORK);
    EXPECT_NE(text.find("name=two"), std::string::npos);
    // After the save both copies hold the same text.
    EXPECT_EQ(text, sb().read(KEST_SCHED_STORE_MASTER));
}

// The store's temporaries are where nobody else's names are, and its sweep
// reads only root's list of them: what fills /tmp (100 000 names of the
// temporaries' old pattern, made by another user, and a root file of that
// pattern that is some other program's) is never touched, so never listed.
// A killed writer's directory is still cleared.
TEST_F(ScheduleBackend, TheSweepNeverReadsAllOfTmp) {
    store(stored(1, "one"));
    RunResult r = sb().call([] {
        // The files are made as another user, so none of these names belong to root.
        REQUIRE(kest::test::as_other_user([] {
                    char name[64];
                    for (int i = 0; i < 100000; ++i) {
                        std::snprintf(name, sizeof name, "/tmp/scheduled_tasks.%06d", i);
                        const int fd = ::open(name, O_WRONLY | O_CREAT | O_EXCL, 0644);
                        if (fd < 0) return 1;
                        ::close(fd);
                    }
                    return 0;
                }) == 0);
        // Root's own file with the old pattern, created only if absent.
        const int other = ::open("/tmp/scheduled_tasks.ABCDEF", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        REQUIRE(other >= 0);
        ::close(other);
        // A writer killed with its directory in place.
        const pid_t dead = ::fork();
        if (dead == 0) {
            // Makes a root temporary directory, puts a file in it and prints its path for the
            // parent's check. It then dies by SIGKILL, so nothing of its own removes the
            // directory.
            kest::RootTmpDir d;
            if (d.make(kStoreTempDir)) {
                const int fd = ::open(d.file("scheduled_tasks").c_str(), O_WRONLY | O_CREAT, 0644);
                if (fd >= 0) ::close(fd);
                ::printf("%s", d.path().c_str());
                std::fflush(stdout);
            }
            ::kill(::getpid(), SIGKILL);
        }
        REQUIRE(dead > 0 && ::waitpid(dead, nullptr, 0) == dead);
        KEST_SCHED_TASK *list = nullptr;
        // This listing runs the sweep: one task comes back and both planted files are still there.
        const int n = KESTSchedTaskListGet(&list, nullptr);
        KESTSchedTaskListFree(&list);
        REQUIRE(n == 1);
        REQUIRE(::access("/tmp/scheduled_tasks.ABCDEF", F_OK) == 0);
        REQUIRE(::access("/tmp/scheduled_tasks.099999", F_OK) == 0);
        return 0;
    }, 120);
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.value, 0) << "failed at line " << r.value;
    // The child's output is the killed writer's directory path; after the listing that directory
    // must be gone.
    ASSERT_EQ(r.out.rfind("/tmp/scheduled_tasks.tmp.", 0), 0u) << r.out;
    EXPECT_FALSE(sb().exists(r.out)) << "the killed writer's directory stays";
}

TEST_F(ScheduleBackend, PlantedFilesInTmpAreNotFollowedOrTrusted) {
    store(stored(1, "one"));
    sb().write("/etc/precious", "root's own\n", 0600);
    // The temporary's old fixed names, for any pid the call may get.
    for (int pid = 1; pid < 64; ++pid)
        sb().symlink("/etc/precious", std::string("/tmp/scheduled_tasks.tmp.") + std::to_string(pid));
    // Symlinks to /etc/precious sit at /tmp/scheduled_tasks.tmp.<pid> for pids 1 to 63. The save
    // must succeed and leave the target's text alone.
    RunResult r = sb().call([] {
        TaskPtr t = command_task("two", "/bin/true");
        return KESTSchedTaskSave(t.get());
    });
    EXPECT_EQ(r.value, 0);
    EXPECT_EQ(sb().read("/etc/precious"), "root's own\n");
    EXPECT_NE(sb().read(KEST_SCHED_STORE_WORK).find("name=two"), std::string::npos);

    // A work copy somebody else made is no store; its text is not taken.
    sb().write(KEST_SCHED_STORE_WORK, stored(5, "planted"), 0644, 1000, 1000);
    r = sb().call([] {
        TaskPtr t = blank_task();
        REQUIRE(kestschedule_get_by_id(5, t.get()) == 0);
        TaskPtr n = command_task("three", "/bin/true");
        REQUIRE(KESTSchedTaskSave(n.get()) == 0);
        return 0;
    });
    EXPECT_EQ(r.value, 0);
    EXPECT_EQ(sb().read(KEST_SCHED_STORE_WORK).find("planted"), std::string::npos);
    EXPECT_EQ(sb().lstat(KEST_SCHED_STORE_WORK).st_uid, 0u);
    EXPECT_FALSE(kest::appliance::log_matching(sb(), "Untrusted task store").empty());
}

TEST_F(ScheduleBackend, RunReportsHowTheCommandEnded) {
    // cb is the comment buffer's size. Status is 3 for exit 0, 7 for another exit code with that
    // code as the comment, and 6 for a signal with its number. A comment keeps at most cb-1
    // characters, so "123" becomes "1" with cb 2 and "" with cb 1.
    struct Case {
        const char *cmd;
        int status;
        const char *comment;
        int cb;
    } cases[] = {{"exit 0", 3, "", 8},      {"exit 2", 7, "2", 8},   {"kill -9 $$", 6, "9", 8},
                 {"exit 123", 7, "123", 8}, {"exit 123", 7, "1", 2}, {"exit 123", 7, "", 1}};
    for (const Case &c : cases) {
        RunResult r = sb().call([&c] {
            TaskPtr t = blank_task();
            KESTSchedTaskSetCmd(t.get(), c.cmd);
            int status = 0;
            char comment[8];
            // Filled with 'x' so bytes past cb can be checked as unwritten.
            std::memset(comment, 'x', sizeof comment);
            REQUIRE(KESTSchedTaskRun(t.get(), &status, comment, c.cb) == 0);
            REQUIRE(status == c.status);
            REQUIRE(std::strcmp(comment, c.comment) == 0);
            // Nothing past the room given.
            for (int i = c.cb; i < 8; ++i) REQUIRE(comment[i] == 'x');
            return 0;
        });
        EXPECT_EQ(r.value, 0) << c.cmd << " " << c.cb;
    }
}

TEST_F(ScheduleBackend, CronIsSignalledOnlyThroughItsOwnPidFile) {
    store(stored(1, "one"));
    RunResult r = sb().call([] {
        // The pid file names this process, which is no cron: no signal.
        char pid[32];
        // This process's own pid, followed by a line feed as a pid file has it.
        std::snprintf(pid, sizeof pid, "%d\n", static_cast<int>(::getpid()));
        kest::UniqueFile f(std::fopen("/var/run/crond.pid", "w"));
        std::fputs(pid, f.get());
        f.reset();
        // Default action for SIGHUP: had the sync signalled this pid, the child would die and
        // r.exited would be false.
        signal(SIGHUP, SIG_DFL);
        return kestschedule_sync();
    });
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.value, 0);
    // The refused signal is logged once.
    EXPECT_EQ(kest::appliance::log_matching(sb(), "Failed to hup crond.").size(), 1u);
}

// A creation killed before each of its writes, renames and syncs never
// leaves a stored task that cron does not run; the next creation, given
// the same free id, leaves the store and the table agreeing.
TEST_F(ScheduleBackend, ACreationKilledAtEveryPointNeverLeavesATaskCronDoesNotRun) {
    const std::string before = stored(1, "one");
    const std::string oneLine = "0\t1\t*\t*\t*\troot\t/usr/kest/bin/kestschedtask --run id=1\n";
    const std::string twoLine = "0\t1\t*\t*\t*\troot\t/usr/kest/bin/kestschedtask --run id=2\n";
    // Creates task "two" at 1:00 through the back end directly; -2 marks a failed allocation.
    const auto create = [] {
        TaskPtr t = command_task("two", "true");
        if (!t) return -2;
        t->runHour = 1;
        return kestschedule_create(t.get());
    };
    // The first function arms kill point k and runs the creation; the second checks what that run
    // left in the sandbox.
    const int points = kest::test::each_kill_point(
        [&](int k) {
            store(before);
            sb().write("/etc/crontab", std::string(kHead) + oneLine, 0644);
            RunResult r = sb().call([k, create] {
                kest_killpoint_arm(k);
                return create();
            });
            // A SIGKILL means point k was reached. Otherwise the creation must have finished
            // cleanly, and false is returned.
            if (r.signal == SIGKILL) return true;
            EXPECT_TRUE(r.exited && r.value == 0) << k << " " << r.err;
            return false;
        },
        [&](int k) {
            RunResult listed = sb().call([] {
                KEST_SCHED_TASK t{};
                return kestschedule_get_by_id(2, &t);
            });
            const std::string table = sb().read("/etc/crontab");
            // get_by_id returning 1 means task 2 is stored, so its cron line must be there too.
            if (listed.value == 1) {
                EXPECT_NE(table.find(twoLine), std::string::npos) << "killed at " << k << ":\n" << table;
            }
            // Stored, the killed one keeps id 2 and the next takes 3.
            RunResult again = sb().call(create);
            EXPECT_EQ(again.value, 0) << k << " " << again.err;
            // If the killed creation stored nothing, the retry takes id 2 and the table ends with
            // twoLine alone. Otherwise the retry takes 3 and the table gains a third line.
            const std::string three = listed.value == 1 ? "0\t1\t*\t*\t*\troot\t/usr/kest/bin/kestschedtask --run id=3\n" : "";
            EXPECT_EQ(sb().read("/etc/crontab"), std::string(kHead) + oneLine + twoLine + three) << k;
        });
    // More than two kill points were exercised.
    EXPECT_GT(points, 2);
}

// An administrator's line added to /etc/crontab (by >>) between the sync's
// read and its rename, before each of its first renames: within the bound
// the sync is made again on the table as the administrator left it; past
// it the sync fails (0x2800, logged) and the table is exactly theirs.
TEST_F(ScheduleBackend, AnEditByHandDuringTheSyncIsNeverLost) {
    const std::string oneLine = "0\t1\t*\t*\t*\troot\t/usr/kest/bin/kestschedtask --run id=1\n";
    // 1 and 4 edits stay within the sync's retries; 5 edits exceed them.
    for (const int edits : {1, 4, 5}) {
        SCOPED_TRACE(std::to_string(edits) + " edits");
        store(stored(1, "one"));
        sb().write("/etc/crontab", kHead, 0644);
        RunResult r = sb().call([edits] {
            int renames = 0;
            // Before each of the first edits renames of /etc/crontab, a shell appends an
            // administrator's line with spaces, as an edit by hand would.
            kest::test::set_rewrite_hook([&](kest::RewriteStep step, const char *path) {
                if (step == kest::RewriteStep::kRename && std::strcmp(path, "/etc/crontab") == 0 && renames < edits) {
                    const std::string line = "0 4 * * * root /usr/bin/admin" + std::to_string(renames++);
                    kest::run(kest::Shell{"echo '" + line + "' >> /etc/crontab"});
                }
                return 0;
            });
            const int rc = kestschedule_sync();
            kest::test::set_rewrite_hook(nullptr);
            REQUIRE(renames == edits);
            // Returns 0 on success, 2 when the sync gave up with RENAME_FAILED, and 3 for any
            // other failure.
            return rc == 0 ? 0 : KLIBCErrorGet() == KLIB_ERR_RENAME_FAILED ? 2 : 3;
        });
        ASSERT_TRUE(r.exited) << r.err;
        std::string byHand = kHead;
        for (int i = 0; i < edits; ++i) byHand += "0 4 * * * root /usr/bin/admin" + std::to_string(i) + "\n";
        if (edits < 5) {
            EXPECT_EQ(r.value, 0);
            // The hand-made lines stay in their order, and the runner line for id 1 follows them.
            EXPECT_EQ(sb().read("/etc/crontab"), byHand + oneLine);
        } else {
            EXPECT_EQ(r.value, 2);
            // Past the bound the table is exactly the administrator's, without the runner line.
            EXPECT_EQ(sb().read("/etc/crontab"), byHand);
        }
    }
}
