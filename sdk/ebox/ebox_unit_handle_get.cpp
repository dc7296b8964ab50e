/*
 * Builds the handle of a whole unit from its primary host's paths. The host's "deviceid" must name
 * a 3xxx or 9705 chip. The handle then gets the unit operation table, in which most calls go to
 * the linked node. It also gets a single zeroed node, which the caller fills and frees.
 */
#include <cstring>

#include "ebox_internal.h"
#include "kestmem.hpp"

using namespace kest::ebox;

extern "C" int KESTEBoxUnitHandleGet(const char *szHostPath, KEST_EBOX_HANDLE *pHandle, int hostNum) noexcept {
    KEST_CHECK_PTR(szHostPath, 0);
    KEST_CHECK_PTR(pHandle, 0);
    // Clearing first means a failed call leaves no stale paths, ops or link behind.
    std::memset(pHandle, 0, sizeof *pHandle);
    if (!handle_paths(pHandle, szHostPath, hostNum)) return 0;
    char deviceId[KEST_EBOX_ID_MAX];
    if (!info_key(pHandle, "deviceid", deviceId, sizeof deviceId)) return 0;
    if (!KESTEBoxIs3xxx(deviceId) && !KESTEBoxIs9705(deviceId)) {
        KEST_SET_ERROR(KLIB_ERR_NOT_SUPPORTED);
        return 0;
    }
    // The unit table replaces any host operations, so calls on this handle always go through
    // pLink.
    install_unit(pHandle->ops);
    handle_semaphore(pHandle);
    auto *node = static_cast<KEST_EBOX_HANDLE *>(kest::core::mem_calloc(1, sizeof(KEST_EBOX_HANDLE)));
    if (!node) {
        KEST_SET_ERROR(KLIB_ERR_OUT_OF_MEMORY);
        return 0;
    }
    // calloc leaves semId at 0, which could be a real set id; -1 makes the node's first wait get
    // its own semaphore.
    node->semId = -1;
    pHandle->pLink = node;
    return 1;
}
