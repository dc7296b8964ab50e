#include <sys/sem.h>

#include "space_internal.h"

extern "C" void KESTSpaceUnlock(int semId) noexcept {
    if (semId < 0) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return;
    }
    struct sembuf give {};
    give.sem_op = 1;
    give.sem_flg = SEM_UNDO;
    if (::semop(semId, &give, 1) != 0) KEST_LOG_ERR("semop fail semid %d errno = %m\n", semId);
}
