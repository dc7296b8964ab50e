/*
 * Adds delta to the boot semaphore with SEM_UNDO, retrying while a signal interrupts semop;
 * posting adds one.
 */
#include <sys/sem.h>

#include <cerrno>

#include "internal.h"

namespace kest::updt {

bool boot_sem_change(short delta) {
    int id = -1;
    if (!KESTBootSemGet(&id)) {
        KEST_LOG_BARE(LOG_ERR, "KESTBootSemGet fail\n");
        return false;
    }
    // SEM_UNDO makes the kernel reverse the change if the process exits without undoing it.
    struct sembuf op {0, delta, SEM_UNDO};
    int rc;
    do {
        rc = ::semop(id, &op, 1);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        KEST_LOG_BARE(LOG_ERR, "semop fail semid %d errno %d\n", id, errno);
        return false;
    }
    return true;
}

}  // namespace kest::updt

extern "C" int KESTBootSemPost(void) noexcept { return kest::updt::boot_sem_change(1) ? 1 : 0; }
