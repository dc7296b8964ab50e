/*
 * Looks up the device that a space records for one layer type, reading the layer file under its
 * lock. The space is matched by reference when one is given, and otherwise by space path. Each
 * line that yields an entry is parsed into a fresh hash. The first matching entry ends the scan,
 * whether or not it holds that layer.
 */
#include "kestcoreptr.hpp"
#include "kestguard.hpp"
#include "space_internal.h"

using namespace kest::sdk::space;

namespace {

int path_get(int type, const VSPACE_LAYER_PATH_CRITERIA *c, char *out, int size) {
    const char *name = layer_name_of(type);
    if (!name) {
        KEST_LOG_ERR("Unknown vspace type: %d ", type);
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    // The type is checked before the criteria, so an unknown type is logged even when the other
    // arguments are also bad.
    if (!c || (!c->szReference && !c->szSpacePath) || !out || size <= 0) {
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
    bool done = false;
    char *line = nullptr;
    std::size_t cap = 0;
    while (!done && ::getline(&line, &cap, f) > 0) {
        const auto entry = layer_line_entry(line);
        if (!entry) continue;
        kest::HashPtr hash(KLIBCSzHashAlloc(1024));
        const bool parsed = hash && KESTVirtualSpaceLayerEntryParse(entry->c_str(), kest::inout(hash), nullptr) == 0;
        const KLIB_SZ_HASH *h = hash.get();
        if (!parsed) {
            KEST_LOG_ERR("failed to parse config entry: [%s] " KEST_ERR_FMT, entry->c_str(), KEST_ERR_ARGS);
            KEST_SET_ERROR(KLIB_ERR_CHILD_FAILED);
            // A parse failure stops the scan rather than skipping the line; setting done keeps the
            // CHILD_FAILED code from being overwritten by NOT_AVAILABLE.
            done = true;
            break;
        }
        const bool match = c->szReference ? hash_value(h, "REFERENCE") == c->szReference
                                          : hash_value(h, "SPACE") == c->szSpacePath;
        if (!match) continue;
        done = true;
        const std::string dev = hash_value(h, name);
        if (dev.empty()) {
            KEST_SET_ERROR(KLIB_ERR_NOT_FOUND);
        } else {
            // A longer device path is cut to size - 1 bytes and still returns 0.
            std::snprintf(out, static_cast<std::size_t>(size), "%s", dev.c_str());
            rc = 0;
        }
    }
    std::free(line);
    if (!done) KEST_SET_ERROR(KLIB_ERR_NOT_AVAILABLE);
    // A stream opened with "r" is read-only, so closing it releases the lock without archiving.
    KESTVirtualSpaceLayerClose(f, &lock);
    return rc;
}

}  // namespace

extern "C" int KESTVirtualSpaceLayerPathGet(int type, const VSPACE_LAYER_PATH_CRITERIA *pCriteria, char *szOut,
                                            int cbOut) noexcept {
    return KEST_GUARDED(-1, path_get(type, pCriteria, szOut, cbOut));
}
