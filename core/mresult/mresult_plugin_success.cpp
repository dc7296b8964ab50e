/*
 * Returns 1 unless pluginError equals 1; a null block gives 0.
 */
#include "internal.h"

extern "C" int KLIBCMResultPluginSuccess(const KLIB_MRESULT *pMResult) noexcept {
    KEST_CHECK_PTR(pMResult, 0);
    return pMResult->pluginError == 1 ? 0 : 1;
}
