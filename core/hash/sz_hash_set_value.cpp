#include <cstring>

#include "hash/sz_hash_internal.h"

using namespace kest::core;

extern "C" int KLIBCSzHashSetValue(KLIB_SZ_HASH **pHash, const char *key, const char *value) noexcept {
    KEST_CHECK_PTR(pHash, -1);
    KEST_CHECK_PTR(*pHash, -1);
    KEST_CHECK_PTR(key, -1);
    KEST_CHECK_PTR(value, -1);

    KLIB_SZ_HASH *h = *pHash;
    const std::size_t vlen = std::strlen(value);
    int slot = KLIBCSzHashFind(h, key);
    if (slot >= 0) {
        char *old = h->slots[slot].value;
        if (vlen <= std::strlen(old)) {
            std::memmove(old, value, vlen + 1);  // value may lie inside old
            return slot;
        }
    }

    const std::int64_t needed =
        slot >= 0 ? static_cast<std::int64_t>(vlen) + 1
                  : static_cast<std::int64_t>(std::strlen(key)) + static_cast<std::int64_t>(vlen) + 2;
    KLIB_SZ_HASH *n = KLIBCSzHashGrow(h, needed);
    if (!n) {
        KEST_SET_ERROR(KLIB_ERR_OUT_OF_MEMORY);
        return -1;
    }
    // key and value may point into the old block: it is freed only after
    // they have been copied.
    if (slot >= 0) {
        if (n != h) slot = KLIBCSzHashFind(n, key);
        std::memcpy(n->pNextStr, value, vlen + 1);
        n->slots[slot].value = n->pNextStr;
        n->pNextStr += vlen + 1;
        n->cbFree -= static_cast<std::int32_t>(vlen + 1);
    } else {
        slot = KLIBCSzHashSlotGet(n, key);
        if (slot < 0) {
            // Only in a block made with very few slots: every slot but the
            // key's own home tombstone is live. Dropping tombstones frees one.
            KLIB_SZ_HASH *r = KLIBCSzHashGrow(n, needed, true);
            if (n != h) mem_free(n);  // ours: key and value never point into it
            if (!r) {
                KEST_SET_ERROR(KLIB_ERR_OUT_OF_MEMORY);
                return -1;
            }
            n = r;
            slot = KLIBCSzHashSlotGet(n, key);
        }
        KLIBCSzHashPairStore(n, slot, key, value);
    }
    if (n != h) {
        mem_free(h);
        *pHash = n;
    }
    return slot;
}
