/*
 * Finds an item equal to str without regard to case, returning its index or -1. A collated list is
 * bisected, an unsorted one is scanned past its holes, and a byte-sorted list is refused.
 */
#include "list/sz_list_internal.h"

using namespace kest::core;

extern "C" int KLIBCSzListCaseFind(const KLIB_SZ_LIST *list, const char *str) noexcept {
    KEST_CHECK_PTR(list, -1);
    KEST_CHECK_PTR(str, -1);
    const ListOrder order = list_order(list->sortMode);
    KEST_CHECK_ARG(ListOrder::byte != order, -1);
    bool failed = false;
    if (order == ListOrder::collate) {
        int r = KLIBCSzListBinarySearch(list, list->nItem - 1, 0, str, true, &failed);
        if (r >= 0) return r;
    } else {
        for (int i = 0; i < list->nItem; ++i) {
            const char *s = list->items[i];
            if (list_hole(list, s)) continue;
            int c = KLIBCUnicodeUTF8StrCaseCmp(str, s);
            if (c == 0) return i;
            // A failed compare is noted, but the scan goes on, since a later item may still match.
            if (c == kCmpFailed) failed = true;
        }
    }
    // A failed compare has left its own reason.
    if (!failed) KEST_SET_ERROR(KLIB_ERR_NOT_FOUND);
    return -1;
}
