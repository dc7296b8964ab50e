#include <algorithm>

#include "list/sz_list_internal.h"

using namespace kest::core;

extern "C" int KLIBCSzListSort(KLIB_SZ_LIST *list, int mode) noexcept {
    KEST_CHECK_PTR(list, -1);
    const ListOrder order = list_order(mode);
    if (list->sortMode == KLIB_SZ_LIST_UNSORTED && order != ListOrder::none) {
        list_drop_holes(list);
        // A merge sort stays within the array even when the collator fails
        // on some item and the order is no longer consistent.
        std::stable_sort(list->items, list->items + list->nItem, [order](const char *a, const char *b) {
            return list_compare(order, a, b) < 0;
        });
    }
    list->sortMode = mode;
    return 0;
}
