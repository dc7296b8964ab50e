/*
 * Unloads one layer only when the row's canDo permits action 3 for this space and its config, and
 * then drops the layer's key from the hash. The work runs inside KEST_GUARDED with -1 as its
 * fallback value.
 */
#include "kestguard.hpp"
#include "space_internal.h"

using namespace kest::sdk::space;

namespace {

int unload_checked(const VSPACE_IMPLEMENT *row, const char *device, SPACE_INFO *space, KLIB_SZ_HASH *hash) {
    LayerConfigs configs(row, space);
    // configs.mine is the config passed to canDo; the flash-cache row allows action 3 with or
    // without one.
    const VSPACE_CAN_DO_ARGS ask{space->type, configs.mine, 3, 0};
    if (!row->canDo || !row->canDo(&ask)) {
        KEST_SET_ERROR(KLIB_ERR_ACCESS_DENIED);
        KEST_LOG_ERR("Not allow to to unload [%s] on [%s] " KEST_ERR_FMT, row->szName, space->szPath, KEST_ERR_ARGS);
        return -1;
    }
    const VSPACE_OP_ARGS args{device, space, nullptr};
    if (!row->unload || row->unload(&args) < 0) {
        KEST_LOG_ERR("Failed to unload [%s] of [%s]", row->szName, space->szPath);
        KEST_SET_ERROR(KLIB_ERR_SYSCALL);
        return -1;
    }
    // Unlike the plain unload, no lower path is looked up or reported, and the hash changes only
    // after unload succeeds.
    KLIBCSzHashRemoveKey(hash, row->szName);
    return 0;
}

}  // namespace

extern "C" int KESTVirtualSpaceImplLayerUnloadChecked(const VSPACE_IMPLEMENT *pRow, const char *szDevice,
                                                      SPACE_INFO *pSpace, KLIB_SZ_HASH *pHash) noexcept {
    if (!pRow || !szDevice || !pSpace || !pHash) {
        KEST_LOG_ERR("Bad Parameters");
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    return KEST_GUARDED(-1, unload_checked(pRow, szDevice, pSpace, pHash));
}
