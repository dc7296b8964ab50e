/*
 * Tears down every layer recorded for a space, and then the space's layer record. The common
 * inputs give the space's UUID and its hash. Each table row that has a device under its name in
 * the hash gets its del called. The record line is then deleted by that UUID, or by the hash's
 * UUID value when the UUID is empty. The hash's SPACE value is copied out.
 */
#include "kestguard.hpp"
#include "space_internal.h"

using namespace kest::sdk::space;

namespace {

int delete_all(SPACE_INFO *space, char *out, int size) {
    char *uuid = nullptr;
    KLIB_SZ_HASH *hash = nullptr;
    if (KESTVirtualSpaceCommonInputGet(space, &uuid, &hash) != 0) {
        KEST_LOG_ERR("Failed to get space info " KEST_ERR_FMT, KEST_ERR_ARGS);
        return -1;
    }
    const CommonInputsOwner inputs{uuid, hash};
    std::size_t n = 0;
    const VSPACE_IMPLEMENT *t = impl_table();
    while (t[n].type) ++n;
    // Top to bottom.
    for (std::size_t i = n; i-- > 0;) {
        const std::string dev = hash_value(hash, t[i].szName);
        // A row with no device in the hash is not present and is skipped. A row that has a device
        // but no del hook fails the whole call.
        if (dev.empty()) continue;
        const VSPACE_OP_ARGS args{dev.c_str(), space, nullptr};
        if (!t[i].del || t[i].del(&args) < 0) {
            KEST_LOG_ERR("Failed to delete [%s]", t[i].szName);
            return -1;
        }
    }
    const std::string line = uuid && *uuid ? uuid : hash_value(hash, "UUID");
    if (!line.empty() && KESTVirtualSpaceLayerDelete(line.c_str(), 1) != 0) {
        KEST_SET_ERROR(KLIB_ERR_SYSCALL);
        return -1;
    }
    if (out && size > 0) std::snprintf(out, static_cast<std::size_t>(size), "%s", hash_value(hash, "SPACE").c_str());
    return 0;
}

}  // namespace

extern "C" int KESTVirtualSpaceDeleteAll(SPACE_INFO *pSpace, char *szOut, int cbOut) noexcept {
    if (!pSpace) {
        KEST_LOG_ERR("Bad Parameters");
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    return KEST_GUARDED(-1, delete_all(pSpace, szOut, cbOut));
}
