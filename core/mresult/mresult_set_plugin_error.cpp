/*
 * Marks the plugin as failed by setting pluginError to 1.
 */
#include "internal.h"

extern "C" int KLIBCMResultSetPluginError(KLIB_MRESULT *pMResult) noexcept {
    KEST_CHECK_PTR(pMResult, -1);
    pMResult->pluginError = 1;
    return 0;
}
