#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

#include "kestnoroom.hpp"
#include "kestrootlock.hpp"
#include "kestsem.hpp"
#include "kestshared.hpp"
#include "kestsleep.hpp"
#include "space_internal.h"

namespace {

struct LockFile {
    int id;
    const char *path;
};
constexpr LockFile kLocks[] = {
    {1, "/tmp/space/lock/action_batch.lock"},
    {128, "/tmp/space/lock/action_service.lock"},
    {2, "/tmp/space/lock/action_lvm_vg.lock"},
    {4, "/tmp/space/lock/action_iscsi_progress.lock"},
    {8, "/tmp/space/lock/action_iscsi_lun_conf.lock"},
    {16, "/tmp/space/lock/action_iscsi_trg_conf.lock"},
    {32, "/tmp/space/lock/action_iscsi_mapping_conf.lock"},
    {64, "/tmp/space/lock/action_iscsi_acl_conf.lock"},
    {256, "/tmp/space/lock/action_lunbkpfile_conf.lock"},
    {512, "/tmp/space/lock/action_iscsi_family_conf.lock"},
    {1024, "/tmp/space/lock/action_iscsi_snapshot_progress.lock"},
};

union SemArg {
    int val;
    struct semid_ds *buf;
};

// A set whose creator died between making it and setting it free would
// block every taker: one never touched after a grace period is set free.
void free_if_never_set(int semid) {
    for (int i = 0; i < 10; ++i) {
        struct semid_ds ds {};
        SemArg arg{};
        arg.buf = &ds;
        if (::semctl(semid, 0, IPC_STAT, arg) != 0 || ds.sem_otime != 0) return;
        if (::semctl(semid, 0, GETVAL) != 0) return;
        kest::sleep_ms(10);
    }
    SemArg one{};
    one.val = 1;
    ::semctl(semid, 0, SETVAL, one);
}

// The key file names the set, so whoever could replace it could point
// root at a set of theirs: only root's own single-link file will do.
bool key_file_ready(const char *path, bool root) {
    const int create = root ? O_CREAT : 0;
    kest::UniqueFd fd(::open(path, O_RDONLY | create | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
    if (!fd) {
        const int err = errno;
        KEST_LOG_ERR("failed to fopen(%s), errno=%m", path);
        errno = err;
        return false;
    }
    struct stat st;
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != 0 || st.st_nlink != 1) {
        KEST_LOG_ERR("%s is not a file of root's own: refused", path);
        errno = EPERM;  // not a want of room in /tmp
        return false;
    }
    return true;
}

using Clock = std::chrono::steady_clock;

// Seconds of a timed wait, or -1 for none; a deadline past leaves 0.
struct Wait {
    int seconds;
    Clock::time_point until;
    bool timed() const { return seconds != -1; }
    struct timespec left() const {
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(until - Clock::now()).count();
        if (ns <= 0) return {0, 0};
        return {static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
    }
};

// The semaphore the key file names, taken within the wait: its id, or -1
// with *room_wanting set when the key file or its directories found no
// room in /tmp (nothing logged as a failure of the lock then).
int semaphore_take(const char *path, bool root, const Wait &wait, bool *room_wanting) {
    // Root takes both names whoever made them first (what is there goes
    // aside); anyone else makes and moves nothing.
    const auto dir_ready = [root](const char *dir) {
        return root ? kest::shared_dir_claim(dir, 0755) : kest::shared_dir_ready(dir, 0755, false);
    };
    if (!dir_ready(KEST_SPACE_TMP_DIR) || !dir_ready(KEST_SPACE_LOCK_DIR) || !key_file_ready(path, root)) {
        *room_wanting = root && kest::no_room(errno);
        if (!*room_wanting) KEST_SET_ERROR(KLIB_ERR_ACCESS_DENIED);
        return -1;
    }
    const key_t key = ::ftok(path, 0);
    if (key == -1) {
        KEST_LOG_ERR("failed to ftok(%s), errno=%m", path);
        return -1;
    }
    const kest::SemSet set = kest::sem_root_get(key);
    if (set.id < 0) {
        KEST_LOG_ERR("semget fail (%s) errno = %m", path);
        return -1;
    }
    const int semid = set.id;
    if (!set.made) free_if_never_set(semid);
    struct sembuf take {};
    take.sem_num = 0;
    take.sem_op = -1;
    take.sem_flg = SEM_UNDO;
    int r;
    if (!wait.timed()) {
        do r = ::semop(semid, &take, 1);
        while (r != 0 && errno == EINTR);
    } else {
        const struct timespec limit = wait.left();
        r = ::semtimedop(semid, &take, 1, &limit);
        if (r != 0 && errno == EAGAIN) {
            KEST_SET_ERROR(KLIB_ERR_CHILD_TIMEOUT);
            return -1;
        }
    }
    if (r != 0) {
        KEST_LOG_ERR("semop fail semid %X errno = %m\n", static_cast<unsigned>(semid));
        return -1;
    }
    return semid;
}

// Root's own lock for the key file, "space_<name>", flocked within the
// wait: its descriptor, or -1 with the error state set.
int root_lock_take(const char *path, const Wait &wait) {
    const char *file = path + sizeof KEST_SPACE_LOCK_DIR;
    char name[64];
    std::snprintf(name, sizeof name, "space_%.*s", static_cast<int>(std::strlen(file) - 5), file);  // less ".lock"
    kest::UniqueFd fd(kest::root_lock_open(name));
    if (!fd) {
        KEST_LOG_ERR("failed to open %s/%s, errno=%m", kest::kRootLockDir, name);
        KEST_SET_ERROR(KLIB_ERR_ACCESS_DENIED);
        return -1;
    }
    for (;;) {
        const int r = ::flock(fd.get(), wait.timed() ? LOCK_EX | LOCK_NB : LOCK_EX);
        if (r == 0) return fd.release();
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) {
            KEST_LOG_ERR("failed to lock %s/%s, errno=%m", kest::kRootLockDir, name);
            KEST_SET_ERROR(KLIB_ERR_LOCK_FAILED);
            return -1;
        }
        if (Clock::now() >= wait.until) {
            KEST_SET_ERROR(KLIB_ERR_CHILD_TIMEOUT);
            return -1;
        }
        kest::sleep_ms(50);
    }
}

// Root's holds. A lock is held at most once in a process (a second take
// waits on the first), so a slot per lock will do.
struct Hold {
    int id = -1;
    int fd = -1;
    bool semaphore = false;
};
constexpr int kLockCount = sizeof kLocks / sizeof kLocks[0];
std::mutex g_holds_mutex;
Hold g_holds[kLockCount];

// A forked child holds none of them, as it holds none of the semaphores
// (their undo is not inherited): its copies are closed, or the lock would
// stay held by the child after the parent's release.
void holds_prepare() { g_holds_mutex.lock(); }
void holds_parent() { g_holds_mutex.unlock(); }
void holds_child() {
    for (Hold &h : g_holds)
        if (h.fd >= 0) {
            ::close(h.fd);
            h = Hold{};
        }
    g_holds_mutex.unlock();
}

// The id of a hold without a semaphore: above any the kernel hands out
// in practice, one per lock.
constexpr int kNoSemaphoreId = INT_MAX;

}  // namespace

namespace kest::sdk::space {

void space_lock_keep(int id, int root_fd, bool semaphore) noexcept {
    static const bool handlers = ::pthread_atfork(holds_prepare, holds_parent, holds_child) == 0;
    (void)handlers;
    const std::lock_guard<std::mutex> hold(g_holds_mutex);
    for (Hold &h : g_holds)
        if (h.fd < 0) {
            h = Hold{id, root_fd, semaphore};
            return;
        }
}

int space_lock_take_back(int id, bool *semaphore) noexcept {
    const std::lock_guard<std::mutex> hold(g_holds_mutex);
    for (Hold &h : g_holds)
        if (h.fd >= 0 && h.id == id) {
            *semaphore = h.semaphore;
            const int fd = h.fd;
            h = Hold{};
            return fd;
        }
    *semaphore = true;
    return -1;
}

}  // namespace kest::sdk::space

extern "C" int KESTSpaceLock(int lockId, int timeoutSeconds) noexcept {
    int index = -1;
    for (int i = 0; i < kLockCount; ++i)
        if (kLocks[i].id == lockId) index = i;
    if (index < 0) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    const char *path = kLocks[index].path;
    const Wait wait{timeoutSeconds, Clock::now() + std::chrono::seconds(timeoutSeconds < 0 ? 0 : timeoutSeconds)};
    bool room_wanting = false;
    if (::geteuid() != 0) return semaphore_take(path, false, wait, &room_wanting);
    // Root's processes decide by root's own lock, which nobody else can
    // make, hold or replace, and a full /tmp cannot stop; the semaphore
    // is taken after it, since the appliance's other programs take that.
    kest::UniqueFd own(root_lock_take(path, wait));
    if (!own) return -1;
    const int semid = semaphore_take(path, true, wait, &room_wanting);
    if (semid >= 0) {
        kest::sdk::space::space_lock_keep(semid, own.release(), true);
        return semid;
    }
    if (!room_wanting) return -1;
    static std::atomic<bool> said{false};
    kest::tmp_no_room_lock_alone(said, path, "the storage locks are");
    const int id = kNoSemaphoreId - index;
    kest::sdk::space::space_lock_keep(id, own.release(), false);
    return id;
}
