#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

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
        KEST_LOG_ERR("failed to fopen(%s), errno=%m", path);
        return false;
    }
    struct stat st;
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != 0 || st.st_nlink != 1) {
        KEST_LOG_ERR("%s is not a file of root's own: refused", path);
        return false;
    }
    return true;
}

}  // namespace

extern "C" int KESTSpaceLock(int lockId, int timeoutSeconds) noexcept {
    const char *path = nullptr;
    for (const LockFile &l : kLocks)
        if (l.id == lockId) path = l.path;
    if (!path) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    const bool root = ::geteuid() == 0;
    // Root takes both names whoever made them first (what is there goes
    // aside); anyone else makes and moves nothing.
    const auto dir_ready = [root](const char *dir) {
        return root ? kest::shared_dir_claim(dir, 0755) : kest::shared_dir_ready(dir, 0755, false);
    };
    if (!dir_ready(KEST_SPACE_TMP_DIR) || !dir_ready(KEST_SPACE_LOCK_DIR) || !key_file_ready(path, root)) {
        KEST_SET_ERROR(KLIB_ERR_ACCESS_DENIED);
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
    if (timeoutSeconds == -1) {
        do r = ::semop(semid, &take, 1);
        while (r != 0 && errno == EINTR);
    } else {
        const struct timespec limit {timeoutSeconds, 0};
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
