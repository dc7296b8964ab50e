/*
 * Stores value at item idx, which must be below nItems; returns 0, else -1.
 */
#include "internal.h"

extern "C" int KLIBCMResultSetCoreError(KLIB_MRESULT *pMResult, uint32_t idx, int32_t value) noexcept {
    KEST_CHECK_PTR(pMResult, -1);
    KEST_CHECK_ARG(idx < pMResult->nItems, -1);
    pMResult->coreError[idx] = value;
    return 0;
}
