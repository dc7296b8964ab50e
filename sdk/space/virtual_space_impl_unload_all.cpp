#include "space_internal.h"

using namespace kest::sdk::space;

// The hash keeps the layers taken down: it is what brings them back.
extern "C" int KESTVirtualSpaceImplUnloadAll(SPACE_INFO *pSpace, KLIB_SZ_HASH **ppHash, char *szOut, int cbOut,
                                             int *pUnloaded) noexcept {
    // Unloads each layer that has a device in the hash, from the top row down, and reports the
    // device then on top together with an OR of the unloaded types. The first failure stops the
    // walk.
    if (!pSpace || !ppHash || !*ppHash) {
        KEST_LOG_ERR("Bad Parameters");
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    const VSPACE_IMPLEMENT *table = impl_table();
    std::size_t n = 0;
    while (table[n].type) ++n;
    char current[KEST_VSPACE_DEVICE_SIZE];
    // With no layer unloaded, the space's own path is what gets reported.
    std::snprintf(current, sizeof current, "%s", pSpace->szPath);
    int mask = 0;
    for (std::size_t i = n; i-- > 0;) {
        const VSPACE_IMPLEMENT &row = table[i];
        const char *dev = KLIBCSzHashGetValue(*ppHash, row.szName);
        if (!dev || !*dev) continue;
        const VSPACE_OP_ARGS args{dev, pSpace, nullptr};
        if (!row.unload || row.unload(&args) < 0) {
            // On failure the device that would not unload is reported instead, and the layers
            // above it stay down.
            if (szOut && cbOut > 0) std::snprintf(szOut, static_cast<std::size_t>(cbOut), "%s", dev);
            KEST_LOG_ERR("Failed to unload layer [%s] of flashcache on [%s] of space [%s]", row.szName, dev,
                         pSpace->szPath);
            KEST_SET_ERROR(KLIB_ERR_SYSCALL);
            return -1;
        }
        // The mask is the OR of the unloaded rows' types, so the caller can tell which rows came
        // down.
        mask |= static_cast<int>(row.type);
        char lower[KEST_VSPACE_DEVICE_SIZE] = {};
        // Each successful lookup overwrites current, so after the loop it holds the lower path of
        // the last, lowest row that was unloaded.
        if (KESTVirtualSpaceImplLowerPathGet(static_cast<int>(row.type), *ppHash, lower, sizeof lower) == 0)
            std::snprintf(current, sizeof current, "%s", lower);
    }
    if (szOut && cbOut > 0) std::snprintf(szOut, static_cast<std::size_t>(cbOut), "%s", current);
    if (pUnloaded) *pUnloaded = mask;
    return 0;
}
