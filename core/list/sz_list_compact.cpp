/*
 * Drops the holes in place and closes the gaps; the block keeps its size and address.
 */
#include "list/sz_list_internal.h"

using namespace kest::core;

extern "C" int KLIBCSzListCompact(KLIB_SZ_LIST *list) noexcept {
    KEST_CHECK_PTR(list, -1);
    list_drop_holes(list);
    return 0;
}
