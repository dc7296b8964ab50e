/*
 * Builds a bitmask of the layers a space has. Each entry of kLayerNames whose name has a non-empty
 * value in the space's input hash adds its type bit.
 */
#include "space_internal.h"

using namespace kest::sdk::space;

extern "C" int KESTVirtualSpaceLayerNumGet(const SPACE_INFO *pSpace, int *pMask) noexcept {
    if (!pSpace || !pMask) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    KLIB_SZ_HASH *hash = nullptr;
    if (KESTVirtualSpaceCommonInputGet(pSpace, nullptr, &hash) != 0) {
        KEST_LOG_ERR("Failed to get space info " KEST_ERR_FMT, KEST_ERR_ARGS);
        return -1;
    }
    int mask = 0;
    for (const LayerName &l : kLayerNames)
        if (!hash_value(hash, l.name).empty()) mask |= l.type;
    KLIBCSzHashFree(hash);
    *pMask = mask;
    return 0;
}
