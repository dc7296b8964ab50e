/*
 * Gives back a host's lock: first the root lock through host_lock_give, then one count on the
 * host's System V semaphore. It pairs with KESTEBoxSemWait, which leaves the semaphore id in the
 * handle. A handle whose id is still -1 gets the set through KESTEBox3xxxSemGet first.
 */
#include <errno.h>
#include <sys/sem.h>

#include "ebox_internal.h"

using namespace kest::ebox;

extern "C" int KESTEBoxSemSignal(KEST_EBOX_HANDLE *pHandle) noexcept {
    KEST_CHECK_PTR(pHandle, 0);
    // Only a semaphore the wait took is given back; the root lock goes too.
    if (!host_lock_give(pHandle->hostNum)) return 1;
    if (pHandle->semId < 0) {
        int id = -1;
        if (KESTEBox3xxxSemGet(pHandle, &id) != 1) {
            KEST_LOG_ERR("KESTEBox3xxxSemGet fail\n");
            return 0;
        }
        pHandle->semId = id;
    }
    // SEM_UNDO here cancels the undo adjustment the wait's -1 left, so a process that dies after
    // signalling is not credited a second release.
    struct sembuf op {0, 1, SEM_UNDO};
    if (::semop(pHandle->semId, &op, 1) != 0) {
        KEST_LOG_ERR("semop fail semid %d errno %d\n", pHandle->semId, errno);
        KEST_SET_ERROR(KLIB_ERR_UNLOCK_FAILED);
        return 0;
    }
    return 1;
}
