/*
 * Counts the live keys of a hash and, when pList is given, pushes each one onto it in slot order;
 * returns -1 as soon as a push fails.
 */
#include "hash/sz_hash_internal.h"

using namespace kest::core;

extern "C" int KLIBCSzHashEnumKey(const KLIB_SZ_HASH *hash, KLIB_SZ_LIST **pList) noexcept {
    KEST_CHECK_PTR(hash, -1);
    int count = 0;
    for (int i = 0; i < hash->nBuckets; ++i) {
        const char *key = hash->slots[i].key;
        if (!key) continue;
        if (pList && KLIBCSzListPush(pList, key) < 0) return -1;  // the push left the reason
        ++count;
    }
    return count;
}
