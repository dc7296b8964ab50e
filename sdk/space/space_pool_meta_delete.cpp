/*
 * Removes one key from a volume group's pool meta store, which is opened read-write and then
 * closed again. Returns 0 whether or not the key was present, and -1 when opening or deleting
 * fails.
 */
#include <fcntl.h>

#include "space_internal.h"

extern "C" int KESTSpacePoolMetaDelete(const char *szVGPath, const char *szKey) noexcept {
    if (!szVGPath || !szKey) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    POOL_META meta{};
    POOL_META_OPERATORS ops{};
    if (KESTSpacePoolMetaOpen(szVGPath, O_RDWR, &meta, &ops) != 0) {
        KEST_LOG_ERR("Failed to read meta operator: %s, errno=%m", szVGPath);
        return -1;
    }
    const int ret = ops.del(&meta, szKey);
    if (ret < 0) KEST_LOG_ERR("Failed to get meta: %s (key: %s)", szVGPath, szKey);
    KESTSpacePoolMetaClose(&meta);
    return ret < 0 ? -1 : 0;
}
