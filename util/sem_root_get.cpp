#include "kestsem.hpp"

#include <sys/ipc.h>
#include <sys/sem.h>
#include <unistd.h>

#include <cerrno>

namespace kest {

namespace {

constexpr int kMode = 0600;
// Each round removes one impostor; someone who makes sets as fast as we
// remove them wins a failed call, never our lock.
constexpr int kRounds = 4;

union SemArg {
    int val;
    struct semid_ds *buf;
};

int make(key_t key) {
    const int id = ::semget(key, 1, IPC_CREAT | IPC_EXCL | kMode);
    if (id < 0) return -1;
    SemArg one{};
    one.val = 1;
    if (::semctl(id, 0, SETVAL, one) != 0) {
        const int err = errno;
        ::semctl(id, 0, IPC_RMID);
        errno = err;
        return -1;
    }
    return id;
}

enum class Found { kOurs, kForeign, kFailed };

Found check(int id) {
    struct semid_ds ds {};
    SemArg arg{};
    arg.buf = &ds;
    if (::semctl(id, 0, IPC_STAT, arg) != 0) return errno == EACCES ? Found::kForeign : Found::kFailed;
    if (ds.sem_perm.uid != 0 || ds.sem_perm.cuid != 0 || ds.sem_nsems != 1) return Found::kForeign;
    if ((ds.sem_perm.mode & 0777) == kMode) return Found::kOurs;
    ds.sem_perm.mode = static_cast<unsigned short>((ds.sem_perm.mode & ~0777) | kMode);
    return ::semctl(id, 0, IPC_SET, arg) == 0 ? Found::kOurs : Found::kFailed;
}

}  // namespace

SemSet sem_root_get(key_t key) {
    const bool root = ::geteuid() == 0;
    for (int round = 0; round < kRounds; ++round) {
        if (root) {
            const int id = make(key);
            if (id >= 0) return {id, true};
            if (errno != EEXIST) return {};
        }
        // Asked for no permission at all, so that a set of any mode is found
        // and judged by its status rather than refused by semget.
        const int id = ::semget(key, 0, 0);
        if (id < 0) {
            if (errno == ENOENT && root) continue;  // removed meanwhile
            return {};
        }
        switch (check(id)) {
        case Found::kOurs:
            return {id, false};
        case Found::kFailed:
            return {};
        case Found::kForeign:
            if (!root) {
                errno = EACCES;
                return {};
            }
            // EINVAL/EIDRM: someone removed it first; either way it is gone.
            if (::semctl(id, 0, IPC_RMID) != 0 && errno != EINVAL && errno != EIDRM) return {};
            break;
        }
    }
    errno = EEXIST;
    return {};
}

}  // namespace kest
