/*
 * Empties a hash in place, keeping its slot count and its string area size.
 */
#include "hash/sz_hash_internal.h"

using namespace kest::core;

extern "C" int KLIBCSzHashClear(KLIB_SZ_HASH *hash) noexcept {
    KEST_CHECK_PTR(hash, -1);
    // Values are left as they are, so every cleared slot that held a pair reads as a tombstone,
    // not as an empty slot.
    for (int i = 0; i < hash->nBuckets; ++i) hash->slots[i].key = nullptr;
    hash->nItems = 0;
    hash->cbFree = hash->cbStrArea;
    hash->pNextStr = hash_str_area(hash);
    return 0;
}
