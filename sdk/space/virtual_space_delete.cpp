/*
 * Removes one virtual layer from a space and writes the resulting top device to out. The steps run
 * in order: check the delete action, take down the layers above the target, delete it, save the
 * changed map, then reload what was above onto the device now below.
 */
#include <optional>

#include "kesterrorkeep.hpp"
#include "kestguard.hpp"
#include "space_internal.h"

using namespace kest::sdk::space;

namespace {

int remove_layer(SPACE_INFO *space, int type, char *out, int size) {
    char *uuid = nullptr;
    KLIB_SZ_HASH *hash = nullptr;
    if (KESTVirtualSpaceCommonInputGet(space, &uuid, &hash) != 0) {
        KEST_LOG_ERR("Failed to get space info " KEST_ERR_FMT, KEST_ERR_ARGS);
        return -1;
    }
    const CommonInputsOwner inputs{uuid, hash};
    if (KESTVirtualSpaceCanDo(space, 1, type, nullptr) != 1) return -1;
    const VSPACE_IMPLEMENT *row = KESTVirtualSpaceImplFind(type);
    if (!row) return -1;
    // Nothing to delete: the space's own device is never handed to a
    // layer's delete.
    if (hash_value(hash, row->szName).empty()) {
        // With no layer of this type, out receives the space's own path.
        if (out && size > 0) std::snprintf(out, static_cast<std::size_t>(size), "%s", space->szPath);
        return 0;
    }
    char dev[KEST_VSPACE_DEVICE_SIZE] = {};
    if (KESTVirtualSpaceImplUnloadTo(uuid, space, type, hash, 2, dev, sizeof dev) != 0) {
        KEST_LOG_ERR("Failed to unload top layer of space type [%X] of space [%s]", static_cast<unsigned>(type),
                     space->szPath);
        KEST_SET_ERROR(KLIB_ERR_SYSCALL);
        return -1;
    }
    char below[KEST_VSPACE_DEVICE_SIZE] = {};
    int rc = KESTVirtualSpaceImplLayerDelete(type, dev, space, &hash, below, sizeof below);
    // The device below is copied before the later steps, and the reload builds on it.
    const std::string current = below;
    if (rc == 0) {
        const std::string line = hash_value(hash, "UUID");
        // With a UUID, the changed map is written back. Without one, the record is deleted through
        // the map's UUID entry.
        const int w = uuid && *uuid ? KESTVirtualSpaceLayerSet(uuid, hash) : KESTVirtualSpaceLayerDelete(line.c_str(), 1);
        if (w != 0) {
            KEST_SET_ERROR(KLIB_ERR_SYSCALL);
            rc = -1;
        }
    }
    // The reload looks up layers that are absent: the caller learns why the
    // step failed, not that.
    std::optional<kest::diag::ErrorStateKeep> reason;
    if (rc != 0) reason.emplace();
    char top[KEST_VSPACE_DEVICE_SIZE] = {};
    // The reload runs even after a failure so the layers above come back. Its own failure is only
    // logged and leaves rc unchanged.
    if (KESTVirtualSpaceImplReload(type, current.c_str(), uuid, space, hash, top, sizeof top) != 0)
        KEST_LOG_ERR("failed to reload layer for [%X] on device [%s] of space [%s]", static_cast<unsigned>(type),
                     current.c_str(), space->szPath);
    if (out && size > 0) std::snprintf(out, static_cast<std::size_t>(size), "%s", top);
    // The space's paths are refreshed only after a successful delete.
    if (rc == 0) KESTVirtualSpaceImplPathFill(hash, space);
    return rc;
}

}  // namespace

extern "C" int KESTVirtualSpaceDelete(SPACE_INFO *pSpace, int type, char *szOut, int cbOut) noexcept {
    if (!pSpace) {
        KEST_LOG_ERR("Bad Parameters");
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    return KEST_GUARDED(-1, remove_layer(pSpace, type, szOut, cbOut));
}
