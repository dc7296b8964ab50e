#include <sys/sem.h>
#include <unistd.h>

#include "space_internal.h"

extern "C" void KESTSpaceUnlock(int semId) noexcept {
    if (semId < 0) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return;
    }
    bool semaphore = true;
    const int own = kest::sdk::space::space_lock_take_back(semId, &semaphore);
    if (semaphore) {
        struct sembuf give {};
        give.sem_op = 1;
        give.sem_flg = SEM_UNDO;
        if (::semop(semId, &give, 1) != 0) KEST_LOG_ERR("semop fail semid %d errno = %m\n", semId);
    }
    // Root's lock last: it is what the next root taker waits on. Closed,
    // not unlocked, so that a forked child's copy cannot free its parent.
    if (own >= 0) ::close(own);
}
