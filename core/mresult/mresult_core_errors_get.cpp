/*
 * Returns the coreError array, or nullptr when the block holds no items.
 */
#include "internal.h"

extern "C" int32_t *KLIBCMResultCoreErrorsGet(KLIB_MRESULT *pMResult) noexcept {
    KEST_CHECK_PTR(pMResult, nullptr);
    if (pMResult->nItems == 0) return nullptr;
    return pMResult->coreError;
}
