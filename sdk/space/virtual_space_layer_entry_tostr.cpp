/*
 * Turns a layer hash into comma-separated name:device text, SPACE first, then the named layers,
 * then REFERENCE, in a buffer from kest::core::mem_alloc.
 */
#include "kestguard.hpp"
#include "kestmem.hpp"
#include "space_internal.h"

using namespace kest::sdk::space;

namespace {

char *to_str(const KLIB_SZ_HASH *hash) {
    // A null or empty hash gives nullptr without setting an error.
    if (!hash || hash->nItems == 0) return nullptr;
    std::string text;
    // Keys outside these, UUID for one, are dropped, and without SPACE the text starts with a
    // comma. Example: SPACE /dev/a and a layer X /dev/b give SPACE:/dev/a,X:/dev/b.
    if (const char *space = KLIBCSzHashGetValue(hash, "SPACE")) text = std::string("SPACE:") + space;
    // Table order, whatever order the hash keeps; a layer without a device
    // is not one.
    for (const LayerName &l : kLayerNames) {
        const char *dev = KLIBCSzHashGetValue(hash, l.name);
        if (dev && *dev) text += std::string(",") + l.name + ":" + dev;
    }
    if (const char *ref = KLIBCSzHashGetValue(hash, "REFERENCE")) text += std::string(",REFERENCE:") + ref;
    auto *out = static_cast<char *>(kest::core::mem_alloc(text.size() + 1));
    if (!out) {
        KEST_LOG_ERR("failed to malloc, err=%m");
        KEST_SET_ERROR(KLIB_ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    std::memcpy(out, text.c_str(), text.size() + 1);
    return out;
}

}  // namespace

extern "C" char *KESTVirtualSpaceLayerEntryToStr(const KLIB_SZ_HASH *pHash) noexcept {
    return KEST_GUARDED(nullptr, to_str(pHash));
}
