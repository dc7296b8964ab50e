#include <optional>

#include "kesterrorkeep.hpp"
#include "kestguard.hpp"
#include "space_internal.h"

using namespace kest::sdk::space;

namespace {

// Takes the layers above the new one down, creates it on the device below
// and brings them back on it.
int create(SPACE_INFO *space, int type, void *config, char *out, int size) {
    char *uuid = nullptr;
    KLIB_SZ_HASH *hash = nullptr;
    if (KESTVirtualSpaceCommonInputGet(space, &uuid, &hash) != 0) {
        KEST_LOG_ERR("Failed to get space info " KEST_ERR_FMT, KEST_ERR_ARGS);
        return -1;
    }
    const CommonInputsOwner inputs{uuid, hash};
    if (KESTVirtualSpaceCanDo(space, 0, type, nullptr) != 1) return -1;
    const VSPACE_IMPLEMENT *row = KESTVirtualSpaceImplFind(type);
    char lower[KEST_VSPACE_DEVICE_SIZE] = {};
    if (!row || KESTVirtualSpaceImplUnloadTo(uuid, space, type, hash, 1, lower, sizeof lower) != 0) {
        KEST_LOG_ERR("Failed to unload top layer of space type [%X] of space [%s]", static_cast<unsigned>(type),
                     space->szPath);
        KEST_SET_ERROR(KLIB_ERR_SYSCALL);
        return -1;
    }
    LayerConfigs configs(config ? nullptr : row, space);
    void *mine = config ? config : configs.mine;

    char dev[KEST_VSPACE_DEVICE_SIZE] = {};
    int rc = 0;
    bool made = false;
    if (KESTVirtualSpaceImplLayerCreate(type, lower, space, mine, &hash, dev, sizeof dev) != 0) {
        rc = -1;
    } else if (dev[0]) {
        made = KESTVirtualSpaceLayerSet(uuid, hash) == 0;
        if (!made) {
            // Unrecorded, the layer would be lost to every later change.
            const VSPACE_OP_ARGS undo{dev, space, mine};
            if (row->del) row->del(&undo);
            KLIBCSzHashRemoveKey(hash, row->szName);
            // The line may have been written before the copy failed.
            KESTVirtualSpaceLayerSet(uuid, hash);
            KEST_SET_ERROR(KLIB_ERR_SYSCALL);
            rc = -1;
        }
    }
    // The reload looks up layers that are absent: the caller learns why the
    // step failed, not that.
    std::optional<kest::diag::ErrorStateKeep> reason;
    if (rc != 0) reason.emplace();
    const char *from = made ? dev : lower;
    char top[KEST_VSPACE_DEVICE_SIZE] = {};
    if (KESTVirtualSpaceImplReload(type, from, uuid, space, hash, top, sizeof top) != 0) {
        KEST_LOG_ERR("failed to reload layer for [%X] on device [%s] of space [%s]", static_cast<unsigned>(type), from,
                     space->szPath);
        rc = -1;
    }
    if (out && size > 0) std::snprintf(out, static_cast<std::size_t>(size), "%s", top);
    if (made && KESTVirtualSpaceImplPathFill(hash, space) != 0)
        KEST_LOG_ERR("Failed to check space info of [%s]", space->szPath);
    return rc;
}

}  // namespace

extern "C" int KESTVirtualSpaceCreate(SPACE_INFO *pSpace, int type, void *pConfig, char *szOut, int cbOut) noexcept {
    if (!pSpace) {
        KEST_LOG_ERR("Bad Parameters");
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    return KEST_GUARDED(-1, create(pSpace, type, pConfig, szOut, cbOut));
}
