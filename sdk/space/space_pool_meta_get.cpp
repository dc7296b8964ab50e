/*
 * Reads one entry of a volume group's pool meta store and returns the other field in szOut. The
 * lookup is by key, or by value when no key is given; a key wins when both are set. The result is
 * the operator's own: 1 when found, 0 when not, -1 on error.
 */
#include <fcntl.h>

#include "space_internal.h"

extern "C" int KESTSpacePoolMetaGet(const char *szVGPath, const POOL_META_PAIR *pPair, char *szOut,
                                    int cbOut) noexcept {
    if (!szVGPath || !pPair || !szOut || cbOut < 1) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    // There is nothing to look for, so the call returns 0 without opening the store.
    if (!pPair->szKey && !pPair->szValue) return 0;
    POOL_META meta{};
    POOL_META_OPERATORS ops{};
    if (KESTSpacePoolMetaOpen(szVGPath, O_RDONLY, &meta, &ops) != 0) {
        KEST_LOG_ERR("Failed to read meta operator: %s", szVGPath);
        return -1;
    }
    int ret;
    if (pPair->szKey) {
        ret = ops.get(&meta, pPair->szKey, szOut, cbOut);
        if (ret < 0) KEST_LOG_ERR("Failed to get meta: %s (key: %s)", szVGPath, pPair->szKey);
    } else {
        ret = ops.keyGet(&meta, pPair->szValue, szOut, cbOut);
        if (ret < 0) KEST_LOG_ERR("Failed to get meta: %s (value: %s)", szVGPath, pPair->szValue);
    }
    KESTSpacePoolMetaClose(&meta);
    return ret;
}
