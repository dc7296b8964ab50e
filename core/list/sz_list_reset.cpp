/*
 * Empties the list in place without freeing it: no items, and every byte past the header is free
 * again.
 */
#include "list/sz_list_internal.h"

using namespace kest::core;

extern "C" int KLIBCSzListReset(KLIB_SZ_LIST *list) noexcept {
    KEST_CHECK_PTR(list, -1);
    list->nItem = 0;
    list->cbFree = static_cast<std::int32_t>(list->cbSize - kSzListHeader);
    list->pStrLow = list_end(list);
    *list->pEmpty = '\0';
    return 0;
}
