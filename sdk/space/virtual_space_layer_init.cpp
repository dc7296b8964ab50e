/*
 * Resets the caller's hash and fills it with a space's reference and path, under the keys
 * REFERENCE and SPACE.
 */
#include "space_internal.h"

extern "C" int KESTVirtualSpaceLayerInit(const SPACE_INFO *pSpace, KLIB_SZ_HASH **ppHash) noexcept {
    if (!pSpace || !ppHash || !*ppHash) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    KLIBCSzHashClear(*ppHash);
    if (KLIBCSzHashSetValue(ppHash, "REFERENCE", pSpace->szReference) < 0 ||
        KLIBCSzHashSetValue(ppHash, "SPACE", pSpace->szPath) < 0)
        return -1;
    return 0;
}
