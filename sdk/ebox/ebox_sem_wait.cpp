#include <errno.h>
#include <sys/sem.h>
#include <unistd.h>

#include "ebox_internal.h"

using namespace kest::ebox;

extern "C" int KESTEBoxSemWait(KEST_EBOX_HANDLE *pHandle) noexcept {
    KEST_CHECK_PTR(pHandle, 0);
    // Root's processes are kept apart by the host's root lock; the
    // semaphore keeps out the system's other programs, as far as it can.
    if (!host_lock_take(pHandle->hostNum)) {
        KEST_SET_ERROR(KLIB_ERR_LOCK_FAILED);
        return 0;
    }
    const bool root = ::geteuid() == 0;
    if (pHandle->semId < 0) {
        int id = -1;
        if (KESTEBox3xxxSemGet(pHandle, &id) != 1) {
            KEST_LOG_ERR("KESTEBox3xxxSemGet fail\n");
            if (root) return 1;
            return 0;
        }
        pHandle->semId = id;
    }
    // The kernel gives the lock back when the holder dies.
    struct sembuf op {0, -1, SEM_UNDO};
    int rc;
    do {
        rc = ::semop(pHandle->semId, &op, 1);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        KEST_LOG_ERR("semop fail semid %d errno %d\n", pHandle->semId, errno);
        // A set removed under it (someone made the key again): the root
        // lock still holds, and the next wait gets the set anew.
        pHandle->semId = -1;
        if (root) return 1;
        KEST_SET_ERROR(KLIB_ERR_LOCK_FAILED);
        return 0;
    }
    host_lock_sem_taken(pHandle->hostNum);
    return 1;
}
