#include "internal.h"

extern "C" int KLIBCMResultPluginSuccess(const KLIB_MRESULT *pMResult) {
    KEST_CHECK_PTR(pMResult, 0);
    return pMResult->pluginError == 1 ? 0 : 1;
}
