#include <errno.h>
#include <sys/sem.h>

#include "ebox_internal.h"

extern "C" int KESTEBoxSemWait(KEST_EBOX_HANDLE *pHandle) noexcept {
    KEST_CHECK_PTR(pHandle, 0);
    if (pHandle->semId < 0) {
        int id = -1;
        if (KESTEBox3xxxSemGet(pHandle, &id) != 1) {
            KEST_LOG_ERR("KESTEBox3xxxSemGet fail\n");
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
        KEST_SET_ERROR(KLIB_ERR_LOCK_FAILED);
        return 0;
    }
    return 1;
}
