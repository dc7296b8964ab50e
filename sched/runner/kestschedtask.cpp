// The task runner cron starts for a command task: "kestschedtask --run
// id=<id>". It runs the stored task as the schedule back end's run does,
// only when the task is enabled, a once task only on its start date, and a
// task that may not run twice at a time not while an earlier run goes on.
// A task whose owner is not root runs as its owner, in that user's
// environment; one whose owner no longer exists does not run.
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "kestfd.hpp"
#include "kestmem.hpp"
#include "sched_internal.h"

namespace {

// Root's own directory of the per-task run locks, beside the appliance's
// other run-time files.
constexpr char kLockDir[] = "/var/run/kestschedtask";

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

// Becomes the task's owner before the shell starts: its groups, group and
// user, each checked, then its environment. 1 done, 0 no such user, -1
// failed (logged).
int become_owner(long id, uid_t owner) {
    std::vector<char> buf(16384);
    struct passwd pw {};
    struct passwd *found = nullptr;
    int rc;
    while ((rc = ::getpwuid_r(owner, &pw, buf.data(), buf.size(), &found)) == ERANGE && buf.size() < (1u << 20))
        buf.resize(buf.size() * 2);
    if (rc != 0 && rc != ENOENT && rc != ESRCH && rc != EBADF && rc != EPERM) {
        errno = rc;
        KEST_LOG_ERR("Task [%ld]: cannot look up owner [%u]. %m", id, static_cast<unsigned>(owner));
        return -1;
    }
    if (!found) return 0;
    if (::initgroups(pw.pw_name, pw.pw_gid) != 0) {
        KEST_LOG_ERR("Task [%ld]: initgroups for [%s] failed. %m", id, pw.pw_name);
        return -1;
    }
    if (::setgid(pw.pw_gid) != 0) {
        KEST_LOG_ERR("Task [%ld]: setgid(%u) failed. %m", id, static_cast<unsigned>(pw.pw_gid));
        return -1;
    }
    if (::setuid(pw.pw_uid) != 0) {
        KEST_LOG_ERR("Task [%ld]: setuid(%u) failed. %m", id, static_cast<unsigned>(pw.pw_uid));
        return -1;
    }
    // No way back to root, or the task could take it.
    if (::setuid(0) == 0 || ::geteuid() != pw.pw_uid || ::getegid() != pw.pw_gid) {
        KEST_LOG_ERR("Task [%ld]: root privileges remain after setuid(%u)", id, static_cast<unsigned>(pw.pw_uid));
        return -1;
    }
    const char *shell = pw.pw_shell && *pw.pw_shell ? pw.pw_shell : "/bin/sh";
    if (::clearenv() != 0 || ::setenv("HOME", pw.pw_dir, 1) != 0 || ::setenv("USER", pw.pw_name, 1) != 0 ||
        ::setenv("LOGNAME", pw.pw_name, 1) != 0 || ::setenv("SHELL", shell, 1) != 0 ||
        ::setenv("PATH", "/usr/local/bin:/usr/bin:/bin", 1) != 0) {
        KEST_LOG_ERR("Task [%ld]: cannot set the environment of [%s]", id, pw.pw_name);
        return -1;
    }
    if (::chdir(pw.pw_dir) != 0 && ::chdir("/") != 0) {
        KEST_LOG_ERR("Task [%ld]: cannot enter [%s] or /. %m", id, pw.pw_dir);
        return -1;
    }
    return 1;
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
    if (task->owner != 0) {
        const int became = become_owner(id, static_cast<uid_t>(task->owner));
        if (became <= 0) {
            if (became == 0)
                KEST_LOG_ERR("Task [%ld] owner [%u] does not exist, not run", id, static_cast<unsigned>(task->owner));
            KEST_LOG(LOG_INFO, "Task [%ld] ended with status %d [%s]", id, KEST_SCHED_RUN_NO_START, "");
            return 1;
        }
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
