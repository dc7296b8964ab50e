/*
 * Allocates a hash with a chosen slot count and string area size; a zero-byte area is accepted
 * because a store grows the block when it runs short.
 */
#include "hash/sz_hash_internal.h"

using namespace kest::core;

extern "C" KLIB_SZ_HASH *KLIBCSzHashBlockAlloc(int slots, int bytes) noexcept {
    KEST_CHECK_ARG(0 < slots, nullptr);
    KEST_CHECK_ARG(0 <= bytes, nullptr);
    KLIB_SZ_HASH *h = hash_block_new(slots, bytes);
    if (!h) {
        KEST_SET_ERROR(KLIB_ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    return h;
}
