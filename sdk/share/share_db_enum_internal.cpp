/*
 * Walks every share through the cursor and appends to *ppList each name that match accepts by
 * returning 0, returning how many were added. init and fini come as a pair, and fini runs on every
 * exit past the argument checks. On failure, the list is cut back to its length on entry.
 */
#include <cerrno>

#include "kestmem.hpp"
#include "share_internal.h"

extern "C" int KESTShareDBEnumInternal(KEST_SHARE_DB *pDb, KLIB_SZ_LIST **ppList, KEST_SHARE_DB_ENUM_OPS *pOps,
                                       void *pInitArg, int flags) noexcept {
    // The (!init != !fini) test rejects a table with only one of the two hooks.
    if (!pDb || !pDb->pDb || !ppList || !*ppList || !pOps || !pOps->match || (!pOps->init != !pOps->fini)) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    if (pOps->init && pOps->init(pOps, pInitArg) != 0) {
        pOps->fini(pOps);
        return -1;
    }
    KESTSHARE *share = nullptr;
    int count = 0;
    const int before = (*ppList)->nItem;
    while (KESTShareDBCursorGet(pDb, &share) == 0) {
        if (pOps->match(pOps, share, flags) != 0) continue;
        if (KLIBCSzListPush(ppList, share->szName) < 0) {
            const int e = errno;
            KEST_LOG(LOG_WARNING, "KLIBCSzListPush error. errno=%d/%m", e);
            count = -1;
            break;
        }
        ++count;
    }
    // A walk that stops short of the end read a damaged page or record:
    // the names before it are not the set.
    if (count >= 0 && KLIBCErrorGet() != KLIB_ERR_DB_NO_MORE) {
        KEST_LOG_ERR("KESTShareDBCursorGet failed after %d shares. kesterr=0x%04X", count,
                     static_cast<unsigned>(KLIBCErrorGet()));
        count = -1;
    }
    if (count < 0)
        while ((*ppList)->nItem > before) KLIBCSzListPop(*ppList);
    KESTShareFree(share);
    if (pOps->fini) {
        // fini may overwrite the library error, so the code from the failed walk is restored after
        // it.
        const int code = KLIBCErrorGet();
        pOps->fini(pOps);
        if (count < 0) KEST_SET_ERROR(code);
    }
    return count;
}
