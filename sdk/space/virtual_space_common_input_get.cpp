/*
 * Loads the space's layer map into *ppHash and its UUID into *pszUUID, and either output may be
 * omitted. A caller's hash is cleared and reused. When no record exists, the map is built from the
 * space. Release both with KESTVirtualSpaceCommonInputFree.
 */
#include "kestmem.hpp"
#include "space_internal.h"

using namespace kest::sdk::space;

extern "C" int KESTVirtualSpaceCommonInputGet(const SPACE_INFO *pSpace, char **pszUUID,
                                              KLIB_SZ_HASH **ppHash) noexcept {
    if (!pSpace) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    bool allocated = false;
    // Only a hash allocated here is freed, so a caller's hash outlives a failure.
    auto fail = [&] {
        if (allocated) {
            KLIBCSzHashFree(*ppHash);
            *ppHash = nullptr;
        }
        return -1;
    };
    if (ppHash) {
        if (*ppHash) {
            KLIBCSzHashClear(*ppHash);
        } else if (!(*ppHash = KLIBCSzHashAlloc(1024))) {
            KEST_SET_ERROR(KLIB_ERR_OUT_OF_MEMORY);
            KEST_LOG_ERR("Failed to alloc list, " KEST_ERR_FMT, KEST_ERR_ARGS);
            return -1;
        } else {
            allocated = true;
        }
        const VSPACE_LAYER_CRITERIA by_space{nullptr, pSpace->szPath};
        if (KESTVirtualSpaceLayerGet(kLayerFile, &by_space, ppHash, nullptr) != 0) {
            // NOT_FOUND means the space has no record yet, so a fresh map is built instead.
            if (KLIBCErrorGet() != KLIB_ERR_NOT_FOUND) {
                KEST_LOG_ERR("Failed to get vspace mapping list, " KEST_ERR_FMT, KEST_ERR_ARGS);
                return fail();
            }
            if (KESTVirtualSpaceLayerInit(pSpace, ppHash) != 0) return fail();
        }
    }
    // The UUID comes last, so a failure never leaves a string to free.
    if (pszUUID && !(*pszUUID = KESTSpaceUUIDGet(pSpace))) {
        KEST_LOG(LOG_DEBUG, "Failed to get uuid of space [%s]", pSpace->szPath);
        return fail();
    }
    return 0;
}

extern "C" void KESTVirtualSpaceCommonInputFree(char *szUUID, KLIB_SZ_HASH *pHash) noexcept {
    kest::core::mem_free(szUUID);
    KLIBCSzHashFree(pHash);
}
