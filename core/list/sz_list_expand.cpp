// Block making, expansion and search of the string list.
#include "list/sz_list_internal.h"

namespace kest::core {

// Refuses a size that cannot hold the header plus the empty string's byte, or that overflows the
// 32-bit size field.
KLIB_SZ_LIST *list_block_new(std::int64_t size) {
    if (size < kSzListHeader + 1 || size > INT32_MAX) return nullptr;
    auto *l = static_cast<KLIB_SZ_LIST *>(mem_alloc(static_cast<std::size_t>(size)));
    if (!l) return nullptr;
    l->cbSize = static_cast<std::int32_t>(size);
    l->nItem = 0;
    // The pEmpty byte is counted as free: the first string stored ends on it, so its NUL then
    // serves as the empty string.
    l->cbFree = static_cast<std::int32_t>(size - kSzListHeader);
    l->sortMode = KLIB_SZ_LIST_UNSORTED;
    l->pStrLow = list_end(l);
    l->pEmpty = l->pStrLow - 1;
    *l->pEmpty = '\0';
    return l;
}

KLIB_SZ_LIST *KLIBCSzListExpand(const KLIB_SZ_LIST *l, std::int64_t newSize) {
    KLIB_SZ_LIST *n = list_block_new(newSize);
    if (!n) return nullptr;
    n->nItem = l->nItem;
    n->sortMode = l->sortMode;
    char *p = n->pStrLow;
    // Strings are copied downward in item order, so item 0's string sits highest, and bytes left
    // dead by removals are not copied.
    for (int i = 0; i < l->nItem; ++i) {
        const char *s = l->items[i];
        if (list_hole(l, s)) {
            n->items[i] = n->pEmpty;
            continue;
        }
        std::size_t len = std::strlen(s) + 1;
        p -= len;
        std::memcpy(p, s, len);
        n->items[i] = p;
    }
    n->pStrLow = p;
    // cbFree is the gap between the item array and the lowest string. For example, 1024 bytes on a
    // 64-bit build with 2 items of 4 and 6 bytes gives 1024 - 32 - 16 - 10 = 966.
    n->cbFree = static_cast<std::int32_t>(newSize - kSzListHeader - kSzListItem * l->nItem -
                                          (list_end(n) - p));
    return n;
}

KLIB_SZ_LIST *list_reserve(KLIB_SZ_LIST *l, std::int64_t needed) {
    if (l->cbFree >= needed) return l;
    // Doubling once at a time until it fits ends at the same block as one
    // expansion to the final size: each expansion lays the strings out anew.
    std::int64_t live = 0;
    for (int i = 0; i < l->nItem; ++i)
        if (!list_hole(l, l->items[i])) live += static_cast<std::int64_t>(std::strlen(l->items[i])) + 1;
    std::int64_t size = l->cbSize;
    // The block at least doubles even when dropping dead bytes alone would have made room.
    do {
        size *= 2;
        // Null here is reported by the callers as out of memory.
        if (size > INT32_MAX) return nullptr;
    } while (size - kSzListHeader - kSzListItem * l->nItem - live < needed);
    return KLIBCSzListExpand(l, size);
}

int list_bsearch(const char *const *items, int high, int low, const char *key, ListOrder order,
                 bool *failed) {
    if (failed) *failed = false;
    while (low <= high) {
        // Written this way so that low + high is never formed and cannot overflow.
        int mid = low + (high - low) / 2;
        int c = list_compare(order, key, items[mid]);
        // Only the collated compare can fail; once it does, the complement returned below is no
        // insertion point.
        if (c == kCmpFailed && order == ListOrder::collate) {
            if (failed) *failed = true;
            break;
        }
        if (c < 0)
            high = mid - 1;
        else if (c > 0)
            low = mid + 1;
        else
            return mid;
    }
    // Not found: ~low is always negative, for example ~0 = -1 and ~3 = -4, and callers get the
    // insertion point back with ~r.
    return ~low;
}

}  // namespace kest::core
