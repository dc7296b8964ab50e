// The task store on a /tmp another local user (uid 65534) filled: what
// cannot be done for want of room there says so, and leaves the master
// copy as it was.
#include <unistd.h>

#include <string>

#include "full_tmp_fixture.hpp"
#include "kestcore.h"
#include "kestsched.h"
#include "sched_fixture.hpp"

using kest::appliance::Full;
using kest::appliance::FullTmp;
using kest::appliance::log_matching;
using kest::sched::testing::TaskPtr;

namespace {

int save_task(const char *name) {
    TaskPtr t(KESTSchedTaskAlloc());
    if (!t) return -1;
    KESTSchedTaskSetName(t.get(), name);
    KESTSchedTaskSetCmd(t.get(), "true");
    KESTSchedTaskSetApp(t.get(), "KEST.QWN.TaskScheduler.UserDefined");
    return KESTSchedTaskSave(t.get());
}

int list_tasks() {
    KEST_SCHED_TASK *list = nullptr;
    const int n = KESTSchedTaskListGet(&list, nullptr);
    if (n >= 0) KESTSchedTaskListFree(&list);
    return n;
}

class TaskStoreFullTmp : public FullTmp {
protected:
    void prepare_sandbox() override {
        sb().mkdir("/usr/kest");
        sb().mkdir("/usr/kest/etc");
        sb().mkdir("/var/run");
        sb().write("/etc/crontab", "SHELL=/bin/sh\n", 0644);
    }
};

}  // namespace

TEST_F(TaskStoreFullTmp, WhatNeedsRoomInTmpSaysThereIsNone) {
    struct Case {
        const char *what;
        Full full;
        bool boot;     // the work copy gone, as after a boot
        bool change;   // a task saved, else the tasks listed
    };
    const Case cases[] = {
        {"a list after a boot", Full::kInodes, true, false},
        {"a change after a boot", Full::kInodes, true, true},
        {"a change, no inode left", Full::kInodes, false, true},
        {"a change, no block left", Full::kBlocks, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::size_t said = log_matching(sb(), "no room in /tmp for ").size();
        const bool boot = c.boot, change = c.change;
        run_full(c.full, [boot] {
            if (save_task("kept") != 0) return 1;
            return boot ? ::unlink(KEST_SCHED_STORE_WORK) : 0;
        }, [change] {
            const std::string master = kest::sched::testing::file_of(KEST_SCHED_STORE_MASTER);
            KLIBCErrorSet(0);
            REQUIRE((change ? save_task("new") : list_tasks()) == -1);
            REQUIRE(KLIBCErrorGet() == KLIB_ERR_NO_SPACE);
            REQUIRE(kest::sched::testing::file_of(KEST_SCHED_STORE_MASTER) == master);
            return 0;
        });
        EXPECT_GT(log_matching(sb(), "no room in /tmp for ").size(), said);
    }
}
