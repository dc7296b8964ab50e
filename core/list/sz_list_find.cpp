/*
 * Finds an item byte-equal to str and returns its index, or -1 with not-found. A byte-sorted list
 * is bisected, an unsorted one is scanned, and a collated list is refused.
 */
#include "list/sz_list_internal.h"

using namespace kest::core;

extern "C" int KLIBCSzListFind(const KLIB_SZ_LIST *list, const char *str) noexcept {
    KEST_CHECK_PTR(list, -1);
    KEST_CHECK_PTR(str, -1);
    const ListOrder order = list_order(list->sortMode);
    KEST_CHECK_ARG(ListOrder::collate != order, -1);
    if (order == ListOrder::byte) {
        int r = KLIBCSzListBinarySearch(list, list->nItem - 1, 0, str, false);
        if (r >= 0) return r;
    } else {
        // The first byte turns most items away without a call.
        const char first = str[0];
        for (int i = 0; i < list->nItem; ++i) {
            const char *s = list->items[i];
            // A hole's pEmpty starts with NUL, so an empty str passes the first-byte test and the
            // hole check must follow.
            if (s[0] == first && !list_hole(list, s) && std::strcmp(s, str) == 0) return i;
        }
    }
    KEST_SET_ERROR(KLIB_ERR_NOT_FOUND);
    return -1;
}
