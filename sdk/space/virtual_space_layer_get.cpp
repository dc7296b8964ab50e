/*
 * Looks up one entry of a layer file, by its line key or by the SPACE device it names, and parses
 * it into a hash, an item chain or both. The file must be root's own and is read under a shared
 * lock that Locked releases on every return; in the hash, the line key is added under UUID.
 */
#include <sys/file.h>

#include "kestfd.hpp"
#include "kestguard.hpp"
#include "space_internal.h"

using namespace kest::sdk::space;

namespace {

struct Locked {
    FILE *lock = nullptr;
    ~Locked() { KESTVirtualSpaceLayerUnlock(&lock); }
};

// The entry whose SPACE device is device, and its line's key.
bool scan(FILE *f, const std::string &device, std::string *entry, std::string *key) {
    char *line = nullptr;
    std::size_t cap = 0;
    bool found = false;
    // Lines without =" or SPACE: are skipped. The device runs from after SPACE: to the next comma,
    // and the entry runs from after =" up to the last quote, which must come after that comma, so
    // an entry holding only SPACE never matches; the first match wins.
    while (!found && ::getline(&line, &cap, f) > 0) {
        const std::string_view l = line;
        const std::size_t eq = l.find("=\"");
        if (eq == std::string_view::npos) continue;
        const std::string_view value = l.substr(eq + 2);
        const std::size_t at = value.find("SPACE:");
        if (at == std::string_view::npos) continue;
        const std::size_t comma = value.find(',', at + 6);
        const std::size_t quote = value.rfind('"');
        if (comma == std::string_view::npos || quote == std::string_view::npos || quote < comma) continue;
        if (value.substr(at + 6, comma - at - 6) != device) continue;
        *entry = std::string(value.substr(0, quote));
        *key = std::string(l.substr(0, eq));
        found = true;
    }
    std::free(line);
    return found;
}

int get(const char *file, const VSPACE_LAYER_CRITERIA *c, KLIB_SZ_HASH **ppHash, VSPACE_LAYER_ITEM **ppChain) {
    // Either a key or a space path is needed, and the key wins when both are given; a given ppHash
    // must already point to a hash.
    if (!file || !c || (!c->szKey && !c->szSpacePath) || (ppHash && !*ppHash)) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    // An absent or impostor file reads as not found.
    if (tmp_file_state(file) != TmpFile::kTrusted) {
        KEST_SET_ERROR(KLIB_ERR_NOT_FOUND);
        return -1;
    }
    Locked locked;
    if (KESTVirtualSpaceLayerLock(LOCK_SH, &locked.lock) != 0) {
        KEST_SET_ERROR(KLIB_ERR_LOCK_FAILED);
        return -1;
    }
    std::string entry, key;
    if (c->szKey) {
        char value[1024] = {};
        const int r = KLIBCFileGetKeyValue(file, c->szKey, value, sizeof value, 0);
        // A zero result and a file that cannot be opened both count as not found; other failures
        // keep their own error.
        if (r == 0 || (r < 0 && KLIBCErrorGet() == KLIB_ERR_OPEN_FAILED)) {
            KEST_SET_ERROR(KLIB_ERR_NOT_FOUND);
            return -1;
        }
        if (r < 0) {
            KEST_LOG_ERR("failed to get key (%s) from %s. " KEST_ERR_FMT, c->szKey, file, KEST_ERR_ARGS);
            return -1;
        }
        entry = value;
    } else {
        kest::UniqueFile f(std::fopen(file, "re"));
        if (!f) {
            KEST_LOG_ERR("failed to fopen [%s], errno=%m", file);
            return -1;
        }
        if (!scan(f.get(), c->szSpacePath, &entry, &key)) {
            KEST_SET_ERROR(KLIB_ERR_NOT_FOUND);
            return -1;
        }
    }
    if (KESTVirtualSpaceLayerEntryParse(entry.c_str(), ppHash, ppChain) != 0) return -1;
    if (ppHash && KLIBCSzHashSetValue(ppHash, "UUID", key.c_str()) < 0) return -1;
    return 0;
}

}  // namespace

extern "C" int KESTVirtualSpaceLayerGet(const char *szFile, const VSPACE_LAYER_CRITERIA *pCriteria,
                                        KLIB_SZ_HASH **ppHash, VSPACE_LAYER_ITEM **ppChain) noexcept {
    return KEST_GUARDED(-1, get(szFile, pCriteria, ppHash, ppChain));
}
