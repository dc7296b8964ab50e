/*
 * Allocates a string hash with 31 slots and a string area of at least 512 bytes, setting
 * out-of-memory on failure.
 */
#include <algorithm>

#include "hash/sz_hash_internal.h"

using namespace kest::core;

extern "C" KLIB_SZ_HASH *KLIBCSzHashAlloc(int bytes) noexcept {
    KLIB_SZ_HASH *h = hash_block_new(kSzHashInitialSlots, std::max(bytes, kSzHashMinStrArea));
    if (!h) {
        KEST_SET_ERROR(KLIB_ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    return h;
}
