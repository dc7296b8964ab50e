/*
 * Inserts str at position 0 through list_insert, which takes pList so it may replace *pList; a
 * nonzero error it reports is recorded.
 */
#include "list/sz_list_internal.h"

using namespace kest::core;

extern "C" int KLIBCSzListUnshift(KLIB_SZ_LIST **pList, const char *str) noexcept {
    KEST_CHECK_PTR(pList, -1);
    KEST_CHECK_PTR(*pList, -1);
    KEST_CHECK_PTR(str, -1);
    int err = 0;
    int r = list_insert(pList, 0, str, &err);
    if (r < 0 && err) KEST_SET_ERROR(err);
    return r;
}
