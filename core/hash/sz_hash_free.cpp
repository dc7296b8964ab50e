/*
 * The header, slots and strings share one allocation, so a single free releases the whole hash.
 */
#include "hash/sz_hash_internal.h"

extern "C" void KLIBCSzHashFree(KLIB_SZ_HASH *hash) noexcept { kest::core::mem_free(hash); }
