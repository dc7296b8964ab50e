/*
 * Finds the space path whose layer entry lists a given device, reading the layer file under its
 * lock. Each entry is parsed into a hash plus a chain of layer items. The first item whose value
 * equals the device stops the scan, and the entry's SPACE value is copied out.
 */
#include "kestguard.hpp"
#include "space_internal.h"

using namespace kest::sdk::space;

namespace {

int space_path_get(const char *device, char *out, int size) {
    if (!device || !out || size <= 0) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    FILE *lock = nullptr;
    FILE *f = KESTVirtualSpaceLayerOpen(&lock, "r");
    if (!f) {
        KEST_SET_ERROR(KLIB_ERR_SYSCALL);
        return -1;
    }
    int rc = -1;
    bool short_of_memory = false;
    char *line = nullptr;
    std::size_t cap = 0;
    // A match sets rc to 0, which ends the loop only after that entry's hash and chain are freed.
    while (rc != 0 && ::getline(&line, &cap, f) > 0) {
        const auto entry = layer_line_entry(line);
        if (!entry) continue;
        KLIB_SZ_HASH *h = KLIBCSzHashAlloc(1024);
        VSPACE_LAYER_ITEM *chain = nullptr;
        if (!h) {
            KEST_SET_ERROR(KLIB_ERR_OUT_OF_MEMORY);
            short_of_memory = true;
            break;
        }
        // An entry that fails to parse is logged and skipped, unlike in path_get, which stops
        // there.
        if (KESTVirtualSpaceLayerEntryParse(entry->c_str(), &h, &chain) != 0) {
            KEST_LOG_ERR("failed to parse config entry: [%s] " KEST_ERR_FMT, entry->c_str(), KEST_ERR_ARGS);
        } else {
            for (const VSPACE_LAYER_ITEM *it = chain; it; it = it->next)
                if (std::strcmp(it->szValue, device) == 0) {
                    std::snprintf(out, static_cast<std::size_t>(size), "%s", hash_value(h, "SPACE").c_str());
                    rc = 0;
                    break;
                }
        }
        KESTVirtualSpaceLayerItemFree(chain);
        KLIBCSzHashFree(h);
    }
    std::free(line);
    // An allocation failure keeps its OUT_OF_MEMORY code; any other miss reports NOT_AVAILABLE.
    if (rc != 0 && !short_of_memory) KEST_SET_ERROR(KLIB_ERR_NOT_AVAILABLE);
    KESTVirtualSpaceLayerClose(f, &lock);
    return rc;
}

}  // namespace

extern "C" int KESTVirtualSpaceLayerSpacePathGet(const char *szDevice, char *szOut, int cbOut) noexcept {
    return KEST_GUARDED(-1, space_path_get(szDevice, szOut, cbOut));
}
