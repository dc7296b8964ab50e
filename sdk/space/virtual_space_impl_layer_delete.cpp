/*
 * Deletes one layer of a space through its row's del, drops its key from the hash and reports the
 * device that is now on top.
 */
#include "space_internal.h"

using namespace kest::sdk::space;

extern "C" int KESTVirtualSpaceImplLayerDelete(int type, const char *szDevice, SPACE_INFO *pSpace,
                                               KLIB_SZ_HASH **ppHash, char *szOut, int cbOut) noexcept {
    if (!szDevice || !pSpace || !ppHash) {
        KEST_LOG_ERR("Bad Parameters");
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    const VSPACE_IMPLEMENT *row = KESTVirtualSpaceImplFind(type);
    if (!row) {
        KEST_SET_ERROR(KLIB_ERR_NO_SUCH_LAYER);
        return -1;
    }
    // Starts as the device passed in, so on failure, or when no lower path is found, the caller
    // gets back that same device.
    char current[KEST_VSPACE_DEVICE_SIZE];
    std::snprintf(current, sizeof current, "%s", szDevice);
    const VSPACE_OP_ARGS args{szDevice, pSpace, nullptr};
    int rc = 0;
    if (!row->del || row->del(&args) < 0) {
        KEST_LOG_ERR("Failed to delete [%s] of [%s]", row->szName, pSpace->szPath);
        KEST_SET_ERROR(KLIB_ERR_SYSCALL);
        rc = -1;
    } else {
        KLIBCSzHashRemoveKey(*ppHash, row->szName);
        char lower[KEST_VSPACE_DEVICE_SIZE] = {};
        // The key is removed first, so the lower path for this type is read from the shrunken hash
        // and becomes the reported device.
        if (KESTVirtualSpaceImplLowerPathGet(type, *ppHash, lower, sizeof lower) == 0)
            std::snprintf(current, sizeof current, "%s", lower);
    }
    if (szOut && cbOut > 0) std::snprintf(szOut, static_cast<std::size_t>(cbOut), "%s", current);
    return rc;
}
