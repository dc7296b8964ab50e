/*
 * Splits a comma-separated list of name:device items into a name-to-device hash, a chain of items
 * appended after any existing ones, or both. Example: SPACE:/dev/a,X:/dev/b sets SPACE and X in
 * the hash and appends two items. KESTVirtualSpaceLayerItemFree releases a chain item by item.
 */
#include "kestguard.hpp"
#include "kestmem.hpp"
#include "space_internal.h"

using namespace kest::sdk::space;

namespace {

char *dup(std::string_view s) {
    auto *out = static_cast<char *>(kest::core::mem_alloc(s.size() + 1));
    if (!out) return nullptr;
    std::memcpy(out, s.data(), s.size());
    out[s.size()] = '\0';
    return out;
}

int parse(const char *entry, KLIB_SZ_HASH **ppHash, VSPACE_LAYER_ITEM **ppChain) {
    if (!entry || (ppHash && !*ppHash)) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    const std::string text = entry;
    // tail is walked to the last next pointer so that new items go after the existing chain.
    VSPACE_LAYER_ITEM **tail = ppChain;
    while (tail && *tail) tail = &(*tail)->next;
    std::size_t start = 0;
    // The <= lets a trailing empty item be read; that item, like any item without a colon, stops
    // parsing with the items before it kept, and 0 is still returned.
    while (start <= text.size()) {
        std::size_t comma = text.find(',', start);
        if (comma == std::string::npos) comma = text.size();
        const std::string item = text.substr(start, comma - start);
        start = comma + 1;
        const std::size_t colon = item.find(':');
        if (colon == std::string::npos) {
            KEST_LOG_ERR("bad entry [%s]", entry);
            break;
        }
        // Split at the first colon, so a device may itself hold colons.
        const std::string name = item.substr(0, colon), device = item.substr(colon + 1);
        if (ppHash && KLIBCSzHashSetValue(ppHash, name.c_str(), device.c_str()) < 0) return -1;
        if (tail) {
            auto *it = static_cast<VSPACE_LAYER_ITEM *>(kest::core::mem_calloc(1, sizeof(VSPACE_LAYER_ITEM)));
            if (!it) {
                KEST_SET_ERROR(KLIB_ERR_OUT_OF_MEMORY);
                return -1;
            }
            it->type = layer_type_of(name);
            it->szKey = dup(name);
            it->szValue = dup(device);
            *tail = it;
            tail = &it->next;
            // The item is linked before this check, so on a failed copy it is already reachable
            // from the chain.
            if (!it->szKey || !it->szValue) {
                KEST_SET_ERROR(KLIB_ERR_OUT_OF_MEMORY);
                return -1;
            }
        }
    }
    return 0;
}

}  // namespace

extern "C" int KESTVirtualSpaceLayerEntryParse(const char *szEntry, KLIB_SZ_HASH **ppHash,
                                               VSPACE_LAYER_ITEM **ppChain) noexcept {
    return KEST_GUARDED(-1, parse(szEntry, ppHash, ppChain));
}

extern "C" void KESTVirtualSpaceLayerItemFree(VSPACE_LAYER_ITEM *pChain) noexcept {
    while (pChain) {
        VSPACE_LAYER_ITEM *next = pChain->next;
        kest::core::mem_free(pChain->szKey);
        kest::core::mem_free(pChain->szValue);
        kest::core::mem_free(pChain);
        pChain = next;
    }
}
