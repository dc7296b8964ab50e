#include <cerrno>

#include "kestmem.hpp"
#include "share_internal.h"

extern "C" int KESTShareDBEnumInternal(KEST_SHARE_DB *pDb, KLIB_SZ_LIST **ppList, KEST_SHARE_DB_ENUM_OPS *pOps,
                                       void *pInitArg, int flags) noexcept {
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
    KESTShareFree(share);
    if (pOps->fini) pOps->fini(pOps);
    return count;
}
