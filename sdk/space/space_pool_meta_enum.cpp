/*
 * Copies every live key and value of a volume group's pool meta store into the caller's hash,
 * which must already exist. The store is opened read-only and is closed before the call returns.
 */
#include <fcntl.h>

#include "space_internal.h"

extern "C" int KESTSpacePoolMetaEnum(const char *szVGPath, KLIB_SZ_HASH **ppHash) noexcept {
    if (!szVGPath || !ppHash || !*ppHash) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    POOL_META meta{};
    POOL_META_OPERATORS ops{};
    if (KESTSpacePoolMetaOpen(szVGPath, O_RDONLY, &meta, &ops) != 0) {
        KEST_LOG_ERR("Failed to read meta operator: %s, errno=%m", szVGPath);
        return -1;
    }
    const int ret = ops.enumerate(&meta, ppHash);
    if (ret < 0) KEST_LOG_ERR("Failed to enum meta from %s", szVGPath);
    KESTSpacePoolMetaClose(&meta);
    return ret < 0 ? -1 : 0;
}
