#include <algorithm>

#include "hash/sz_hash_internal.h"

namespace kest::core {

KLIB_SZ_HASH *KLIBCSzHashGrow(KLIB_SZ_HASH *h, std::int64_t needed, bool rebuild) {
    const std::int64_t freeSlots = h->nBuckets - h->nItems;  // tombstones count as free
    const bool growSlots = static_cast<double>(freeSlots) / h->nBuckets < 0.25;
    const bool growStr = !(needed < h->cbFree);
    if (!growSlots && !growStr && !rebuild) return h;

    // 31, 119, 471, 1879, ...; a block made with a single slot still grows.
    std::int64_t slots =
        growSlots ? std::max(std::int64_t{h->nBuckets} * 4 - 5, std::int64_t{h->nBuckets} + 1)
                  : h->nBuckets;
    std::int64_t bytes = h->cbStrArea;
    if (growStr) {
        // Room for the free slots at the average pair size seen so far.
        std::int64_t avg = h->nItems > 0
                               ? static_cast<std::int64_t>(static_cast<double>(h->cbStrArea) / h->nItems)
                               : needed;
        bytes = needed + h->cbStrArea + freeSlots * avg;
    }
    KLIB_SZ_HASH *n = hash_block_new(slots, bytes);
    if (!n) return nullptr;
    for (int i = 0; i < h->nBuckets; ++i) {
        const KLIB_SZ_HASH_SLOT &s = h->slots[i];
        if (!s.key) continue;
        KLIBCSzHashPairStore(n, KLIBCSzHashSlotGet(n, s.key), s.key, s.value);
    }
    return n;
}

}  // namespace kest::core
