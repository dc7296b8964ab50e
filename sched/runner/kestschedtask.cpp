// The task runner cron starts for a command task: "kestschedtask --run
// id=<id>". It runs the stored task as the schedule back end's run does,
// only when the task is enabled, a once task only on its start date, and a
// task that may not run twice at a time not while an earlier run goes on.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "kestfd.hpp"
#include "kestmem.hpp"
#include "sched_internal.h"

namespace {

// Root's own directory of the per-task run locks.
constexpr char kLockDir[] = "/run/kestschedtask";

// Holds the task's run lock: a descriptor, -1 when another run holds it,
// -2 when the lock cannot be made.
int take_run_lock(long id) {
    if (::mkdir(kLockDir, 0700) != 0 && errno != EEXIST) {
        KEST_LOG_ERR("Cannot make [%s]. %m", kLockDir);
        return -2;
    }
    kest::UniqueFd dir(::open(kLockDir, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (!dir || ::fstat(dir.get(), &st) != 0 || st.st_uid != 0 || (st.st_mode & 077) != 0) {
        KEST_LOG_ERR("Untrusted lock directory [%s]", kLockDir);
        return -2;
    }
    char name[32];
    std::snprintf(name, sizeof name, "%ld.lock", id);
    const int fd = ::openat(dir.get(), name, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        KEST_LOG_ERR("Cannot open run lock [%s/%s]. %m", kLockDir, name);
        return -2;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const bool busy = errno == EWOULDBLOCK;
        ::close(fd);
        return busy ? -1 : -2;
    }
    return fd;  // held until the runner exits
}

bool parse_id(int argc, char **argv, long &id) {
    if (argc != 3 || std::strcmp(argv[1], "--run") != 0 || std::strncmp(argv[2], "id=", 3) != 0) return false;
    char *end = nullptr;
    errno = 0;
    id = std::strtol(argv[2] + 3, &end, 10);
    return errno == 0 && end != argv[2] + 3 && *end == '\0' && id >= 1;
}

}  // namespace

int main(int argc, char **argv) {
    long id = 0;
    if (!parse_id(argc, argv, id)) {
        std::fprintf(stderr, "usage: %s --run id=<task id>\n", argv[0]);
        return 2;
    }
    std::unique_ptr<KEST_SCHED_TASK, kest::core::MemFree> task(
        static_cast<KEST_SCHED_TASK *>(kest::core::mem_calloc(1, sizeof(KEST_SCHED_TASK))));
    if (!task) return 1;
    task->backend = KEST_SCHED_BACKEND_SCHEDULE;
    if (KESTSchedTaskLoad(id, task.get()) < 0 || task->backend != KEST_SCHED_BACKEND_SCHEDULE) {
        KEST_LOG_ERR("Task [%ld] not found. " KEST_ERR_FMT, id, KEST_ERR_ARGS);
        return 1;
    }
    if (task->state != KEST_SCHED_STATE_ENABLED) {
        KEST_LOG(LOG_INFO, "Task [%ld] is disabled, not run", id);
        return 0;
    }
    if (task->type == KEST_SCHED_TYPE_ONCE) {
        // cron starts a once task on its day every year.
        KEST_SCHED_DATE now{};
        const KEST_SCHED_DATE start{static_cast<int>(task->startYear), static_cast<int>(task->startMonth),
                                    static_cast<int>(task->startDay), 0, 0, 0};
        if (KESTSchedDateNow(&now) < 0) return 1;
        if (KESTSchedDateCompare(&now, &start) != 0) {
            KEST_LOG(LOG_INFO, "Task [%ld] runs once on %04u-%02u-%02u, not today", id, task->startYear,
                     task->startMonth, task->startDay);
            return 0;
        }
    }
    kest::UniqueFd lock;
    if (task->canRunTaskSameTime != 1) {
        const int fd = take_run_lock(id);
        if (fd == -1) {
            KEST_LOG(LOG_INFO, "Task [%ld] is still running, this run is skipped", id);
            return 0;
        }
        if (fd < 0) return 1;
        lock.reset(fd);
    }
    int status = 0;
    char comment[8] = "";
    if (KESTSchedTaskRun(task.get(), &status, comment, sizeof comment) < 0) {
        KEST_LOG_ERR("Task [%ld] could not run. " KEST_ERR_FMT, id, KEST_ERR_ARGS);
        return 1;
    }
    KEST_LOG(LOG_INFO, "Task [%ld] ended with status %d [%s]", id, status, comment);
    return status == KEST_SCHED_RUN_DONE ? 0 : 1;
}
