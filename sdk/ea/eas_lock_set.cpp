#include <fcntl.h>

#include "ea_internal.h"
#include "kestproc.hpp"

extern "C" int KESTEASLockSet(KEST_EAS *pEas, int lockType) noexcept {
    if (!pEas || pEas->fd < 0 || lockType < KEST_EAS_LOCK_READ || lockType > KEST_EAS_LOCK_NONE) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    struct flock fl{};
    fl.l_type = lockType == KEST_EAS_LOCK_READ ? F_RDLCK : lockType == KEST_EAS_LOCK_WRITE ? F_WRLCK : F_UNLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = 0;
    fl.l_pid = kest::self_pid();
    // Another process's lock is not waited for: the caller hears of it at once.
    if (::fcntl(pEas->fd, F_SETLK, &fl) != 0) {
        KEST_SET_ERROR(KLIB_ERR_LOCK_FAILED);
        return -1;
    }
    pEas->lock = lockType;
    return 0;
}
