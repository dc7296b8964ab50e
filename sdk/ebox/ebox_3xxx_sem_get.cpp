#include <errno.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <unistd.h>

#include "ebox_internal.h"

namespace {

// Only root drives units: a set anyone else could reach would let them hold
// a host's lock forever or post it and break the exclusion.
constexpr int kMode = 0600;

int create(key_t key) {
    const int id = ::semget(key, 1, IPC_CREAT | IPC_EXCL | kMode);
    if (id < 0) return -1;
    if (::semctl(id, 0, SETVAL, 1) != 0) {
        const int err = errno;
        ::semctl(id, 0, IPC_RMID);
        errno = err;
        return -1;
    }
    return id;
}

// An existing set is ours when we made it; a wider mode is narrowed. A set
// someone else made under the key is removed so that ours takes its place.
int open_existing(key_t key, bool *foreign) {
    const int id = ::semget(key, 1, kMode);
    if (id < 0) return -1;
    struct semid_ds ds {};
    if (::semctl(id, 0, IPC_STAT, &ds) != 0) return -1;
    const uid_t me = ::geteuid();
    if (ds.sem_perm.uid != me || ds.sem_perm.cuid != me) {
        *foreign = true;
        ::semctl(id, 0, IPC_RMID);
        return -1;
    }
    if ((ds.sem_perm.mode & 0777) != kMode) {
        ds.sem_perm.mode = static_cast<unsigned short>((ds.sem_perm.mode & ~0777) | kMode);
        if (::semctl(id, 0, IPC_SET, &ds) != 0) return -1;
    }
    return id;
}

}  // namespace

extern "C" int KESTEBox3xxxSemGet(KEST_EBOX_HANDLE *pHandle, int *pSemId) noexcept {
    KEST_CHECK_PTR(pHandle, 0);
    KEST_CHECK_PTR(pSemId, 0);
    const key_t key = static_cast<key_t>(kest::ebox::kSemKeyBase + pHandle->hostNum);
    for (int attempt = 0; attempt < 2; ++attempt) {
        int id = create(key);
        bool foreign = false;
        if (id < 0 && errno == EEXIST) id = open_existing(key, &foreign);
        if (id >= 0) {
            *pSemId = id;
            return 1;
        }
        if (!foreign) break;
    }
    KEST_SET_ERROR(KLIB_ERR_LOCK_FAILED);
    return 0;
}
