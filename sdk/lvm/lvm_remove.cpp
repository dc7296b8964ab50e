/*
 * Tears down a volume group in order: the VG first, then each non-empty PV name given, then its
 * device entries. Step failures are only logged, so any non-null path gives 0.
 */
#include "lvm_internal.h"

extern "C" int KESTLvmRemove(const char *szVGPath, const KLIB_SZ_LIST *pPVList) noexcept {
    if (!szVGPath) {
        KEST_LOG_ERR("Bad parameters");
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    if (KESTLvmVgRemove(szVGPath) != 0) KEST_LOG_ERR("failed to remove VG %s", szVGPath);
    if (pPVList) {
        for (int i = 0; i < pPVList->nItem; ++i) {
            const char *pv = pPVList->items[i];
            if (pv && *pv) KESTLvmPvRemove(pv);
        }
    }
    KESTLvmRemoveDev(szVGPath);
    return 0;
}
