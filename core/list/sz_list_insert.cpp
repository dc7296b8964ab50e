/*
 * Inserts a copy of str, growing the block when needed and storing the new address in *pList. In a
 * sorted list the position comes from bisection and pos is ignored. In an unsorted list str goes
 * at pos, and a pos past the end fills the gap with holes. Returns the position, or -1.
 */
#include "list/sz_list_internal.h"

namespace kest::core {

int list_insert(KLIB_SZ_LIST **pList, int pos, const char *str, int *err) {
    KLIB_SZ_LIST *l = *pList;
    ListOrder order = list_order(l->sortMode);
    if (order != ListOrder::none) {
        bool failed = false;
        int r = list_bsearch(l->items, l->nItem - 1, 0, str, order, &failed);
        if (failed) {
            // No place in collation order for a string the collator rejects.
            *err = 0;
            return -1;
        }
        // When an equal item is found, the shift below puts the new copy just before it.
        pos = r >= 0 ? r : ~r;
    }
    const std::size_t len = std::strlen(str) + 1;
    // For example, 3 items and pos 5 make items 3 and 4 holes, so 3 new slots are needed.
    const std::int64_t newItems = pos < l->nItem ? 1 : std::int64_t{pos} - l->nItem + 1;
    const std::int64_t needed = static_cast<std::int64_t>(len) + kSzListItem * newItems;
    KLIB_SZ_LIST *n = list_reserve(l, needed);
    if (!n) {
        *err = KLIB_ERR_OUT_OF_MEMORY;
        return -1;
    }
    char *s = list_store(n, str, len);  // str may lie inside l: l is still alive
    // The item slots come out of the same free gap as the strings.
    n->cbFree -= static_cast<std::int32_t>(kSzListItem * newItems);
    if (pos < n->nItem) {
        std::memmove(n->items + pos + 1, n->items + pos,
                     static_cast<std::size_t>(n->nItem - pos) * sizeof(char *));
        ++n->nItem;
    } else {
        // Gap slots point at pEmpty, so they count as holes.
        for (int i = n->nItem; i < pos; ++i) n->items[i] = n->pEmpty;
        n->nItem = pos + 1;
    }
    n->items[pos] = s;
    if (n != l) {
        mem_free(l);
        *pList = n;
    }
    return pos;
}

}  // namespace kest::core

using namespace kest::core;

extern "C" int KLIBCSzListInsert(KLIB_SZ_LIST **pList, int pos, const char *str) noexcept {
    KEST_CHECK_PTR(pList, -1);
    KEST_CHECK_PTR(*pList, -1);
    KEST_CHECK_PTR(str, -1);
    KEST_CHECK_ARG(0 <= pos, -1);
    int err = 0;
    int r = list_insert(pList, pos, str, &err);
    if (r < 0 && err) KEST_SET_ERROR(err);
    return r;
}
