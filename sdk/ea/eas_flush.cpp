/*
 * Pushes a handle's stream to storage with fsync; an fsync failure is reported as
 * KLIB_ERR_CHILD_FAILED.
 */
#include "ea_internal.h"

extern "C" int KESTEASFlush(KEST_EAS *pEas) noexcept {
    if (!pEas || pEas->fd < 0) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    if (::fsync(pEas->fd) != 0) {
        KEST_SET_ERROR(KLIB_ERR_CHILD_FAILED);
        return -1;
    }
    return 0;
}
