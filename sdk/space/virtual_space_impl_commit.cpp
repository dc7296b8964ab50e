/*
 * Stores a space's layer hash under its UUID, fills the space's paths from that hash and hands
 * back the top device path. A top path that cannot be found is only logged: the call still returns
 * 0 and copies out whatever was read, possibly an empty string.
 */
#include "space_internal.h"

using namespace kest::sdk::space;

extern "C" int KESTVirtualSpaceImplCommit(const char *szUUID, KLIB_SZ_HASH *pHash, SPACE_INFO *pSpace, char *szOut,
                                          int cbOut) noexcept {
    if (!szUUID || !pHash || !pSpace) {
        KEST_LOG_ERR("Bad Parameters");
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    if (KESTVirtualSpaceLayerSet(szUUID, pHash) != 0) {
        KEST_SET_ERROR(KLIB_ERR_SYSCALL);
        return -1;
    }
    if (KESTVirtualSpaceImplPathFill(pHash, pSpace) != 0) {
        KEST_LOG_ERR("Failed to fill virtual space [%s]", pSpace->szPath);
        return -1;
    }
    char top[KEST_VSPACE_DEVICE_SIZE] = {};
    if (KESTVirtualSpaceImplTopPathGet(pHash, top, sizeof top) != 0 || !top[0])
        KEST_LOG_ERR("Failed to get mount path of space [%s]", pSpace->szPath);
    if (szOut && cbOut > 0) std::snprintf(szOut, static_cast<std::size_t>(cbOut), "%s", top);
    return 0;
}
