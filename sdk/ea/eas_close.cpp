#include "ea_internal.h"
#include "kestmem.hpp"

extern "C" int KESTEASClose(KEST_EAS *pEas) noexcept {
    if (!pEas) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    int rc = 0;
    if (pEas->lock != KEST_EAS_LOCK_NONE && pEas->fd >= 0 && KESTEASLockSet(pEas, KEST_EAS_LOCK_NONE) != 0) rc = -1;
    if (pEas->entries) {
        for (int i = 0; i < pEas->capacity; ++i) kest::core::mem_free(pEas->entries[i].name);
        kest::core::mem_free(pEas->entries);
    }
    kest::core::mem_free(pEas);
    return rc;
}
