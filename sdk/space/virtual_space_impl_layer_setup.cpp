/*
 * Sets up one layer for a space by loading it or by creating it, whichever the row's canDo allows
 * first, and records the resulting device in the hash under the row's name. A missing isSupport
 * hook counts as unsupported, and a row that allows neither action is refused.
 */
#include "space_internal.h"

using namespace kest::sdk::space;

namespace {

// The flags field is 1 only for action 0. A row without canDo allows nothing.
int allowed(const VSPACE_IMPLEMENT *row, const SPACE_INFO *space, void *config, int action) {
    const VSPACE_CAN_DO_ARGS ask{space->type, config, action, action == 0 ? 1 : 0};
    return row->canDo && row->canDo(&ask);
}

}  // namespace

extern "C" int KESTVirtualSpaceImplLayerSetup(const VSPACE_IMPLEMENT *pRow, const char *szLower, SPACE_INFO *pSpace,
                                              void *pConfigs, KLIB_SZ_HASH **ppHash, char *szOut,
                                              int cbOut) noexcept {
    if (!pRow || !szLower || !pSpace || !ppHash) {
        KEST_LOG_ERR("Bad Parameters");
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    if (!pRow->isSupport || !pRow->isSupport()) {
        KEST_SET_ERROR(KLIB_ERR_NOT_SUPPORTED);
        return -1;
    }
    void *config = nullptr;
    if (pConfigs && pRow->confSearch) {
        const VSPACE_SEARCH_ARGS search{pSpace, pConfigs};
        // Any result but a positive one means this space has no config for the layer.
        if (pRow->confSearch(&search, &config) <= 0) config = nullptr;
    }
    char dev[KEST_VSPACE_DEVICE_SIZE] = {};
    const VSPACE_OP_ARGS args{szLower, pSpace, config};
    if (allowed(pRow, pSpace, config, 2)) {
        // A layer that will not load is left alone: creating it anew could
        // lose what it holds.
        if (!pRow->load || pRow->load(&args, dev) < 0) {
            KEST_LOG_ERR("Failed to load virtual space of space [%s], Try to create it.", pSpace->szPath);
            KEST_SET_ERROR(KLIB_ERR_SYSCALL);
            return -1;
        }
    } else if (allowed(pRow, pSpace, config, 0)) {
        const int r = pRow->create ? pRow->create(&args, dev) : KEST_VSPACE_NOT_APPLICABLE;
        if (r < 0) {
            KEST_LOG_ERR("Failed to create layer [%s] on device [%s] of space [%s], ret=%d", pRow->szName, szLower,
                         pSpace->szPath, r);
            KEST_SET_ERROR(KLIB_ERR_SYSCALL);
            return -1;
        }
    } else {
        KEST_SET_ERROR(KLIB_ERR_ACCESS_DENIED);
        return -1;
    }
    // An empty device name means the layer made nothing, so the hash is left unchanged.
    if (dev[0] && KLIBCSzHashSetValue(ppHash, pRow->szName, dev) < 0) {
        KEST_SET_ERROR(KLIB_ERR_SYSCALL);
        return -1;
    }
    if (szOut && cbOut > 0) std::snprintf(szOut, static_cast<std::size_t>(cbOut), "%s", dev);
    return 0;
}
