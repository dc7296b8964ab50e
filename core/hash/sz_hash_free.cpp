#include "hash/sz_hash_internal.h"

extern "C" void KLIBCSzHashFree(KLIB_SZ_HASH *hash) { kest::core::mem_free(hash); }
