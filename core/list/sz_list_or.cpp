#include <algorithm>
#include <string_view>
#include <unordered_set>

#include "list/sz_list_internal.h"
#include "kestguard.hpp"

using namespace kest::core;

namespace {

// One item of the result: an item of the list (its index among the list's
// items once holes are dropped) or an item of other (its index in other).
struct Ref {
    int index;
    bool fromOther;
};

struct Plan {
    MemVector<Ref> refs;
    std::int64_t otherBytes = 0;  // string bytes taken from other
    int otherItems = 0;           // items taken from other
    int mode = KLIB_SZ_LIST_UNSORTED;
};

class CompareFailed {};

MemVector<int> live_items(const KLIB_SZ_LIST *l) {
    MemVector<int> v;
    v.reserve(static_cast<std::size_t>(l->nItem));
    for (int i = 0; i < l->nItem; ++i)
        if (!list_hole(l, l->items[i])) v.push_back(i);
    return v;
}

int cmp(ListOrder order, const char *a, const char *b) {
    int c = list_compare(order, a, b);
    if (c == kCmpFailed && order == ListOrder::collate) throw CompareFailed();
    return c;
}

// Does the sorted item sequence hold key?
bool holds(const MemVector<const char *> &sorted, const char *key, ListOrder order) {
    bool failed = false;
    int r = list_bsearch(sorted.data(), static_cast<int>(sorted.size()) - 1, 0, key, order, &failed);
    if (failed) throw CompareFailed();
    return r >= 0;
}

void take_other(Plan &p, const KLIB_SZ_LIST *other, int index) {
    p.refs.push_back({index, true});
    p.otherBytes += static_cast<std::int64_t>(std::strlen(other->items[index])) + 1;
    ++p.otherItems;
}

Plan plan_union(const KLIB_SZ_LIST *list, const KLIB_SZ_LIST *other, bool intoNew) {
    const ListOrder oa = list_order(list->sortMode);
    const ListOrder ob = list_order(other->sortMode);
    const MemVector<int> a = live_items(list);
    const MemVector<int> b = live_items(other);
    MemVector<const char *> as;
    as.reserve(a.size());
    for (int i : a) as.push_back(list->items[i]);
    const int na = static_cast<int>(a.size());
    const int nb = static_cast<int>(b.size());

    Plan p;
    p.refs.reserve(a.size() + b.size());
    auto take_all_of_list = [&] {
        for (int i = 0; i < na; ++i) p.refs.push_back({i, false});
    };

    if (oa != ListOrder::none && ob != ListOrder::none) {
        // Both in the same order: merge. An item of other equal to one of the
        // list (or to the item of other taken just before it) is left out.
        int i = 0;
        const char *lastTaken = nullptr;
        for (int j = 0; j < nb; ++j) {
            const char *s = other->items[b[j]];
            int c = 1;
            while (i < na && (c = cmp(oa, as[i], s)) < 0) p.refs.push_back({i++, false});
            if (i < na && c == 0) continue;
            if (lastTaken && cmp(oa, lastTaken, s) == 0) continue;
            take_other(p, other, b[j]);
            lastTaken = s;
        }
        while (i < na) p.refs.push_back({i++, false});
        p.mode = list->sortMode;
    } else if (oa != ListOrder::none) {
        // Sorted list, unsorted other: the missing items of other, once each.
        MemVector<int> missing;
        for (int j : b)
            if (!holds(as, other->items[j], oa)) missing.push_back(j);
        MemVector<int> byOrder = missing;
        std::stable_sort(byOrder.begin(), byOrder.end(), [&](int x, int y) {
            return cmp(oa, other->items[x], other->items[y]) < 0;
        });
        MemVector<int> once;  // byOrder without repeats
        for (int j : byOrder)
            if (once.empty() || cmp(oa, other->items[once.back()], other->items[j]) != 0) once.push_back(j);
        if (intoNew) {
            // The list's items, then the added ones in other's order.
            std::sort(once.begin(), once.end());
            take_all_of_list();
            for (int j : once) take_other(p, other, j);
        } else {
            int i = 0;
            for (int j : once) {
                while (i < na && cmp(oa, as[i], other->items[j]) <= 0) p.refs.push_back({i++, false});
                take_other(p, other, j);
            }
            while (i < na) p.refs.push_back({i++, false});
            p.mode = list->sortMode;
        }
    } else if (ob == ListOrder::none) {
        // Both unsorted: other's items byte-equal to nothing held yet.
        std::unordered_set<std::string_view, std::hash<std::string_view>, std::equal_to<>,
                           MemAllocator<std::string_view>>
            seen(as.begin(), as.end());
        take_all_of_list();
        for (int j : b)
            if (seen.insert(other->items[j]).second) take_other(p, other, j);
    } else {
        // Unsorted list, sorted other: all of other, and the list's items that
        // other lacks (before other's items, or after them in a new list).
        MemVector<const char *> bs;
        bs.reserve(b.size());
        for (int j : b) bs.push_back(other->items[j]);
        MemVector<Ref> kept;
        for (int i = 0; i < na; ++i)
            if (!holds(bs, as[i], ob)) kept.push_back({i, false});
        if (!intoNew) p.refs.insert(p.refs.end(), kept.begin(), kept.end());
        for (int j : b) take_other(p, other, j);
        if (intoNew) p.refs.insert(p.refs.end(), kept.begin(), kept.end());
    }
    return p;
}

// Writes the planned items into l, whose first nLive items are the list's
// items without holes. With copyList, the list's strings are copied in as
// well (l is a new block); otherwise l is the list's own block.
void apply(KLIB_SZ_LIST *l, int nLive, const MemVector<char *> &listItems, const KLIB_SZ_LIST *other,
           const Plan &p, bool copyList) {
    int k = 0;
    for (const Ref &r : p.refs) {
        char *s = r.fromOther ? other->items[r.index] : listItems[static_cast<std::size_t>(r.index)];
        l->items[k++] = r.fromOther || copyList ? list_store(l, s, std::strlen(s) + 1) : s;
    }
    l->cbFree -= static_cast<std::int32_t>(kSzListItem * (k - nLive));
    l->nItem = k;
}

KLIB_SZ_LIST *sz_list_or(KLIB_SZ_LIST **pList, const KLIB_SZ_LIST *other, int flags) {
    KEST_CHECK_PTR(pList, nullptr);
    KEST_CHECK_PTR(*pList, nullptr);
    KEST_CHECK_PTR(other, nullptr);
    KLIB_SZ_LIST *list = *pList;
    KEST_CHECK_ARG(0 == list->sortMode || 0 == other->sortMode || list->sortMode == other->sortMode,
                   nullptr);
    const bool intoNew = (flags & KLIB_SZ_LIST_OR_NEW) != 0;
    try {
        if (other == list && !intoNew) {  // it holds all its own items
            list_drop_holes(list);
            return list;
        }
        const Plan p = plan_union(list, other, intoNew);
        MemVector<char *> listItems;
        listItems.reserve(static_cast<std::size_t>(list->nItem));
        if (intoNew) {
            for (int i = 0; i < list->nItem; ++i)
                if (!list_hole(list, list->items[i])) listItems.push_back(list->items[i]);
            // The used bytes of both lists always hold the union.
            const std::int64_t used =
                std::int64_t{list->cbSize} - list->cbFree + other->cbSize - other->cbFree;
            KLIB_SZ_LIST *n = list_block_new(std::max<std::int64_t>(used, kSzListMinSize));
            if (!n) {
                KEST_SET_ERROR(KLIB_ERR_OUT_OF_MEMORY);
                return nullptr;
            }
            n->sortMode = p.mode;
            apply(n, 0, listItems, other, p, true);
            return n;
        }
        list_drop_holes(list);
        const int nLive = list->nItem;
        KLIB_SZ_LIST *n = list_reserve(list, p.otherBytes + kSzListItem * p.otherItems);
        if (!n) {
            KEST_SET_ERROR(KLIB_ERR_OUT_OF_MEMORY);
            return nullptr;
        }
        listItems.assign(n->items, n->items + nLive);  // within the reserved capacity
        apply(n, nLive, listItems, other, p, false);
        if (n != list) {
            mem_free(list);
            *pList = n;
        }
        return n;
    } catch (const CompareFailed &) {
        return nullptr;  // the collated compare has left its reason
    }
}

}  // namespace

extern "C" KLIB_SZ_LIST *KLIBCSzListOr(KLIB_SZ_LIST **pList, const KLIB_SZ_LIST *other, int flags) noexcept {
    return KEST_GUARDED(nullptr, sz_list_or(pList, other, flags));
}
