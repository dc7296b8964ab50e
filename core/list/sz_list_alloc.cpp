/*
 * Makes an empty unsorted list of at least 512 bytes, so smaller sizes, zero and negative ones
 * included, get 512.
 */
#include <algorithm>

#include "list/sz_list_internal.h"

using namespace kest::core;

extern "C" KLIB_SZ_LIST *KLIBCSzListAlloc(int bytes) noexcept {
    KLIB_SZ_LIST *l = list_block_new(std::max(bytes, kSzListMinSize));
    if (!l) {
        KEST_SET_ERROR(KLIB_ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    return l;
}
