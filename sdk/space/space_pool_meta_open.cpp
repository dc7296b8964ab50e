/*
 * Opens and closes a volume group's pool meta store. Open builds the store path under the group,
 * opens it close-on-exec, reads and checks the header, and fills the operator table with the
 * version-1 functions. Every failure after the open closes the fd, so the caller has nothing to
 * release. Close sets fd to -1, so a second close does nothing.
 */
#include <fcntl.h>
#include <unistd.h>

#include "space_internal.h"

using namespace kest::sdk::space;

extern "C" void KESTSpacePoolMetaClose(POOL_META *pMeta) noexcept {
    if (!pMeta || pMeta->fd < 0) return;
    ::close(pMeta->fd);
    pMeta->fd = -1;
}

extern "C" int KESTSpacePoolMetaOpen(const char *szVGPath, int flags, POOL_META *pMeta,
                                     POOL_META_OPERATORS *pOps) noexcept {
    if (!szVGPath || !pMeta || !pOps) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    // This is set before anything can fail, so a Close after any error return finds no descriptor.
    pMeta->fd = -1;
    // snprintf returns the untruncated length, so a value above 256 means the path was cut to fit
    // the 257 bytes written.
    const int n = std::snprintf(pMeta->szPath, 257, "%s/" KEST_POOL_META_LV, szVGPath);
    if (n < 0 || n > 256) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    pMeta->fd = ::open(pMeta->szPath, flags | O_CLOEXEC);
    if (pMeta->fd < 0) {
        KEST_LOG_ERR("Failed to open path: %s, errno=%m", pMeta->szPath);
        KEST_SET_ERROR(KLIB_ERR_OPEN_FAILED);
        return -1;
    }
    if (KESTSpacePoolMetaHeaderRead(pMeta->fd, &pMeta->header) != 0) {
        KEST_LOG_ERR("failed to ReadHeader of pool meta operators");
        KESTSpacePoolMetaClose(pMeta);
        return -1;
    }
    if (std::strcmp(pMeta->header.szMagic, KEST_POOL_META_MAGIC) != 0) {
        KEST_LOG_ERR("bad magic number: %s", pMeta->header.szMagic);
        KESTSpacePoolMetaClose(pMeta);
        KEST_SET_ERROR(KLIB_ERR_FORMAT_FAILED);
        return -1;
    }
    if (pMeta->header.version != 1) {
        KEST_LOG_ERR("failed to init pool meta operators, version: %u", pMeta->header.version);
        KESTSpacePoolMetaClose(pMeta);
        KEST_SET_ERROR(KLIB_ERR_NOT_SUPPORTED);
        return -1;
    }
    *pOps = POOL_META_OPERATORS{PoolMetaV1Add, PoolMetaV1Get, PoolMetaV1KeyGet,
                                PoolMetaV1Update, PoolMetaV1Delete, PoolMetaV1Enum};
    return 0;
}
