/*
 * Removes a key and returns its value, or returns null with KLIB_ERR_NOT_FOUND.
 */
#include "hash/sz_hash_internal.h"

using namespace kest::core;

extern "C" const char *KLIBCSzHashRemoveKey(KLIB_SZ_HASH *hash, const char *key) noexcept {
    KEST_CHECK_PTR(hash, nullptr);
    KEST_CHECK_PTR(key, nullptr);
    int i = KLIBCSzHashFind(hash, key);
    if (i < 0) {
        KEST_SET_ERROR(KLIB_ERR_NOT_FOUND);
        return nullptr;
    }
    // The kept value makes the slot a tombstone, so lookups probe on past it to keys stored
    // further along, and the returned value stays readable.
    hash->slots[i].key = nullptr;  // a tombstone: the value stays
    --hash->nItems;
    return hash->slots[i].value;
}
