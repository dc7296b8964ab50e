/*
 * Takes one layer down without destroying it, removes its key from the hash and reports the lower
 * path below it. Unlike delete, a lower path that cannot be found fails the call, even though the
 * layer is already down and its key gone.
 */
#include "space_internal.h"

using namespace kest::sdk::space;

extern "C" int KESTVirtualSpaceImplLayerUnload(int type, const char *szDevice, SPACE_INFO *pSpace,
                                               KLIB_SZ_HASH **ppHash, char *szOut, int cbOut) noexcept {
    if (!szDevice || !pSpace || !ppHash || !*ppHash) {
        KEST_LOG_ERR("Bad Parameters");
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    const VSPACE_IMPLEMENT *row = KESTVirtualSpaceImplFind(type);
    if (!row) {
        KEST_SET_ERROR(KLIB_ERR_NO_SUCH_LAYER);
        return -1;
    }
    const VSPACE_OP_ARGS args{szDevice, pSpace, nullptr};
    if (!row->unload || row->unload(&args) < 0) {
        KEST_LOG_ERR("Failed to unload [%s] of [%s]", row->szName, pSpace->szPath);
        KEST_SET_ERROR(KLIB_ERR_SYSCALL);
        return -1;
    }
    // The key goes first so that the lower-path lookup sees the stack without this layer.
    KLIBCSzHashRemoveKey(*ppHash, row->szName);
    char lower[KEST_VSPACE_DEVICE_SIZE] = {};
    if (KESTVirtualSpaceImplLowerPathGet(type, *ppHash, lower, sizeof lower) != 0) return -1;
    if (szOut && cbOut > 0) std::snprintf(szOut, static_cast<std::size_t>(cbOut), "%s", lower);
    return 0;
}
