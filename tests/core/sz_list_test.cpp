/*
 * Exercises KLIB_SZ_LIST, a string list kept in one heap block. The block holds a header, an array
 * of item pointers that grows upward, and strings stored downward from the block's end. The
 * block's last byte is a shared NUL, pEmpty, which holes point at. The helpers route every call
 * that may reallocate through a pointer-to-pointer so the owning ListPtr follows the moved block,
 * and well_formed re-checks the layout rules after operations. The tests cover layout, insertion
 * in each sort mode, search, growth, removal, sorting and compaction, the OR merge, injected
 * allocation failures, the 32-bit packed form, and long random runs compared against std::vector.
 * fail_allocations_after(0) makes the next allocation fail, and each test turns it off with -1
 * right after the call under test.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "internal.h"
#include "kestcore.h"
#include "kestcoreptr.hpp"
#include "owners.hpp"

using kest::core::test::fail_allocations_after;

namespace {

using kest::ListPtr;

// Byte sizes of the native header and of one item slot; every expected cbFree and packed size
// below is computed from these rather than hard-coded.
constexpr int kHeader = sizeof(KLIB_SZ_LIST);
constexpr int kItem = sizeof(char *);

// The list operations that may move the block, through a unique_ptr.
template <class F>
auto grow(ListPtr &l, F f) {
    // Operations that can move the block take a KLIB_SZ_LIST**. kest::inout(l) supplies one bound
    // to l, and the tests that compare l.get() with the previous address show that l ends up
    // owning the new block.
    return f(kest::inout(l));
}
int push(ListPtr &l, const char *s) {
    return grow(l, [&](KLIB_SZ_LIST **p) { return KLIBCSzListPush(p, s); });
}
int insert(ListPtr &l, int pos, const char *s) {
    return grow(l, [&](KLIB_SZ_LIST **p) { return KLIBCSzListInsert(p, pos, s); });
}

// Starts from the smallest block (Alloc(0) gives 512 bytes, as ExpansionDoublesAndKeepsOrder
// asserts). The mode is set while the list is empty, so each push already lands in sorted
// position.
ListPtr make(const std::vector<std::string> &items, int mode = KLIB_SZ_LIST_UNSORTED) {
    ListPtr l(KLIBCSzListAlloc(0));
    KLIBCSzListSort(l.get(), mode);
    for (const std::string &s : items) push(l, s.c_str());
    return l;
}

// Reads each slot through KLIBCSzListGet, so a hole reads as "" just like a real empty item; tests
// that must tell them apart compare items[i] with pEmpty.
std::vector<std::string> items(const KLIB_SZ_LIST *l) {
    std::vector<std::string> v;
    for (int i = 0; i < l->nItem; ++i) v.emplace_back(KLIBCSzListGet(l, i));
    return v;
}
using Items = std::vector<std::string>;

// cbSize counts the whole block, header included, so this is one past the block's last byte.
char *block_end(KLIB_SZ_LIST *l) { return reinterpret_cast<char *>(l) + l->cbSize; }

// The layout rules every list keeps between operations.
::testing::AssertionResult well_formed(KLIB_SZ_LIST *l) {
    char *end = block_end(l);
    char *itemsEnd = reinterpret_cast<char *>(l->items + l->nItem);
    // pEmpty must be the last byte and hold NUL, because holes and the first string's terminator
    // all share it.
    if (l->pEmpty != end - 1 || *l->pEmpty != '\0') return ::testing::AssertionFailure() << "pEmpty";
    // pStrLow sits between the end of the item array and the block end; it equals the block end
    // only while no string is stored, as in a new or reset list.
    if (l->pStrLow > end || l->pStrLow < itemsEnd) return ::testing::AssertionFailure() << "pStrLow";
    // cbFree is exactly the gap between the items and the lowest string. Bytes of removed strings
    // lie above pStrLow, so they are dead but never counted as free.
    if (l->cbFree != l->pStrLow - itemsEnd)
        return ::testing::AssertionFailure() << "cbFree " << l->cbFree << " gap " << (l->pStrLow - itemsEnd);
    for (int i = 0; i < l->nItem; ++i) {
        char *s = l->items[i];
        // Each item is either a hole on pEmpty or points into the string area [pStrLow, end).
        if (s != l->pEmpty && (s < l->pStrLow || s >= end))
            return ::testing::AssertionFailure() << "item " << i << " outside the strings";
    }
    return ::testing::AssertionSuccess();
}

}  // namespace

TEST(SzList, NewListAndHowStringsAreLaidOut) {
    // A request under 512 bytes is raised to 512, while 3000 below is kept as asked.
    ListPtr l(KLIBCSzListAlloc(10));
    ASSERT_TRUE(l);
    EXPECT_EQ(l->cbSize, 512);
    EXPECT_EQ(l->nItem, 0);
    // All space after the header counts as free, even the pEmpty byte, since pStrLow starts at the
    // block end rather than at pEmpty.
    EXPECT_EQ(l->cbFree, 512 - kHeader);
    EXPECT_EQ(l->sortMode, 0);
    EXPECT_EQ(l->pStrLow, block_end(l.get()));
    EXPECT_EQ(l->pEmpty, block_end(l.get()) - 1);
    EXPECT_EQ(*l->pEmpty, '\0');
    EXPECT_EQ(ListPtr(KLIBCSzListAlloc(3000))->cbSize, 3000);

    // Push returns the index the string took.
    EXPECT_EQ(push(l, "abc"), 0);
    EXPECT_EQ(push(l, "de"), 1);
    // Strings go downward from the end, the first one ending on pEmpty.
    EXPECT_EQ(l->items[0], block_end(l.get()) - 4);
    // "abc" occupies end-4..end-2 and uses pEmpty as its NUL, so it costs 4 bytes; "de\0" then
    // takes end-7..end-5, giving the 7 string bytes subtracted below.
    EXPECT_EQ(l->items[1], block_end(l.get()) - 7);
    EXPECT_EQ(l->pStrLow, l->items[1]);
    EXPECT_EQ(l->cbFree, 512 - kHeader - 2 * kItem - 7);
    EXPECT_TRUE(well_formed(l.get()));
}

TEST(SzList, InsertIntoAnUnsortedList) {
    struct Case {
        int pos;
        Items want;
        int newItems;  // item slots the insertion takes
    } cases[] = {
        {0, {"x", "a", "b", "c"}, 1},
        {1, {"a", "x", "b", "c"}, 1},
        {3, {"a", "b", "c", "x"}, 1},
        {5, {"a", "b", "c", "", "", "x"}, 3},
    };
    // Positions 0 to 3 fall inside or at the end of the three-item list and shift later items.
    // Position 5 lies past the end, so slots 3 and 4 become holes and the insert takes three
    // slots.
    for (const auto &c : cases) {
        ListPtr l = make({"a", "b", "c"});
        int freeBefore = l->cbFree;
        // On an unsorted list the returned index is the requested position.
        EXPECT_EQ(insert(l, c.pos, "x"), c.pos);
        EXPECT_EQ(items(l.get()), c.want) << c.pos;
        // "x" costs 2 bytes with its NUL plus its slots, e.g. 2 + 3 × kItem for position 5.
        EXPECT_EQ(l->cbFree, freeBefore - 2 - kItem * c.newItems) << c.pos;
        EXPECT_TRUE(well_formed(l.get()));
    }
    // Beyond the end of an empty list: the gap is holes, pointing at pEmpty.
    ListPtr e(KLIBCSzListAlloc(0));
    EXPECT_EQ(insert(e, 3, "x"), 3);
    ASSERT_EQ(e->nItem, 4);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(e->items[i], e->pEmpty);
    EXPECT_STREQ(KLIBCSzListGet(e.get(), 3), "x");

    // Unshift puts "u" at index 0 and shifts the three holes and "x" along with it.
    EXPECT_EQ(grow(e, [](KLIB_SZ_LIST **p) { return KLIBCSzListUnshift(p, "u"); }), 0);
    EXPECT_EQ(items(e.get()), (Items{"u", "", "", "", "x"}));
}

TEST(SzList, ByteSortedInsertion) {
    // The mode is set before the pushes, so b, a, c arrive already ordered.
    ListPtr l = make({"b", "a", "c"}, KLIB_SZ_LIST_SORT_BYTE);
    EXPECT_EQ(items(l.get()), (Items{"a", "b", "c"}));
    // The old "b"'s address tells which of the two equal items is the new copy.
    char *oldB = l->items[1];
    // An equal item: the copy goes right before it.
    EXPECT_EQ(push(l, "b"), 1);
    // The original "b" moved from index 1 to 2, so the new copy went in front of it.
    EXPECT_EQ(l->items[2], oldB);
    EXPECT_NE(l->items[1], oldB);
    // The position is ignored, the order is not.
    EXPECT_EQ(insert(l, 0, "z"), 4);
    // Unshift ignores the front as well: "bb" lands after both "b" items in a, b, b, c, i.e. at
    // index 3.
    EXPECT_EQ(grow(l, [](KLIB_SZ_LIST **p) { return KLIBCSzListUnshift(p, "bb"); }), 3);
    EXPECT_EQ(insert(l, 100, "A"), 0);  // byte order: upper case first
    EXPECT_EQ(items(l.get()), (Items{"A", "a", "b", "b", "bb", "c", "z"}));
    EXPECT_EQ(l->nItem, 7);  // no holes either
    // A negative position is still refused on a sorted list, even though positions are otherwise
    // ignored.
    EXPECT_EQ(insert(l, -1, "q"), -1);
    EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_INVALID_ARG);
}

TEST(SzList, CollationOrderIgnoresCase) {
    // Under collation the non-ASCII item falls between "A" and "b", and "a"/"A" tie.
    ListPtr l = make({"b", "A", "c", "\xc3\xa4rger", "a"}, KLIB_SZ_LIST_SORT_COLLATE);
    ASSERT_EQ(l->nItem, 5);
    // "a" collates equal to "A" and goes before it.
    EXPECT_EQ(items(l.get()), (Items{"a", "A", "\xc3\xa4rger", "b", "c"}));
    // CaseFind compares by collation, so "B" matches the "b" at index 3.
    EXPECT_EQ(KLIBCSzListCaseFind(l.get(), "B"), 3);
    // The upper-case spelling of the non-ASCII item matches it too.
    EXPECT_EQ(KLIBCSzListCaseFind(l.get(), "\xc3\x84RGER"), 2);
    // A miss returns -1 and records KLIB_ERR_NOT_FOUND.
    EXPECT_EQ(KLIBCSzListCaseFind(l.get(), "d"), -1);
    EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_NOT_FOUND);

    // Byte compare is refused on a collated list, and the other way round.
    KLIBCErrorSet(0);
    // Find does byte compares, which a collated list refuses.
    EXPECT_EQ(KLIBCSzListFind(l.get(), "b"), -1);
    EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_INVALID_ARG);
    // CaseFind, for its part, refuses a byte-sorted list.
    ListPtr bytes = make({"a"}, KLIB_SZ_LIST_SORT_BYTE);
    KLIBCErrorSet(0);
    EXPECT_EQ(KLIBCSzListCaseFind(bytes.get(), "a"), -1);
    EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_INVALID_ARG);

    // An unsorted list is searched from the front.
    ListPtr plain = make({"x", "Y", "y"});
    // "Y" at index 1 wins over "y" at index 2 because the search runs from the front and ignores
    // case.
    EXPECT_EQ(KLIBCSzListCaseFind(plain.get(), "y"), 1);

    // A string the collator rejects has no place in the order.
    EXPECT_EQ(push(l, "bad \xff utf-8"), -1);
    // The push is refused with a Unicode error, and the count below stays 5.
    EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_UNICODE);
    EXPECT_EQ(l->nItem, 5);
    // CaseFind rejects an invalid search string even on an unsorted list, rather than reporting a
    // plain miss.
    EXPECT_EQ(KLIBCSzListCaseFind(plain.get(), "\xff"), -1);
    EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_UNICODE);
}

TEST(SzList, FindByBytes) {
    ListPtr l = make({"x", "y", "x"});
    EXPECT_EQ(insert(l, 5, "z"), 5);  // holes at 3 and 4
    EXPECT_EQ(push(l, ""), 6);        // a real empty string, not on pEmpty
    // Find returns the first match, the "x" at 0 and not the one at 2.
    EXPECT_EQ(KLIBCSzListFind(l.get(), "x"), 0);
    EXPECT_EQ(KLIBCSzListFind(l.get(), "z"), 5);
    EXPECT_EQ(KLIBCSzListFind(l.get(), ""), 6);  // holes skipped
    EXPECT_EQ(KLIBCSzListFind(l.get(), "w"), -1);
    EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_NOT_FOUND);

    // Byte-sorted list; each present string must be found at an index that holds it.
    ListPtr sorted = make({"m", "c", "x", "a"}, KLIB_SZ_LIST_SORT_BYTE);
    for (const char *s : {"a", "c", "m", "x"}) {
        int i = KLIBCSzListFind(sorted.get(), s);
        ASSERT_GE(i, 0) << s;
        EXPECT_STREQ(KLIBCSzListGet(sorted.get(), i), s);
    }
    EXPECT_EQ(KLIBCSzListFind(sorted.get(), "b"), -1);
    // Null list and null string both give -1; the error code is checked only after the last call.
    EXPECT_EQ(KLIBCSzListFind(nullptr, "a"), -1);
    EXPECT_EQ(KLIBCSzListFind(sorted.get(), nullptr), -1);
    EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_INVALID_ARG);
}

TEST(SzList, ExpansionDoublesAndKeepsOrder) {
    ListPtr l(KLIBCSzListAlloc(0));
    // Fill to exactly no free bytes: a fit is not an expansion.
    int n = 0;
    // Each push costs 6 string bytes plus one slot, and filling stops once 30 or fewer bytes are
    // left.
    while (l->cbFree > 30) {
        std::string s = "s" + std::to_string(n % 10) + "abc";  // 6 bytes with NUL
        ASSERT_EQ(push(l, s.c_str()), n++);
    }
    // Sized so the string, its NUL and one slot use up exactly the remaining cbFree. For example,
    // with 30 bytes left and 8-byte slots this is 21 'L's.
    std::string last(static_cast<std::size_t>(l->cbFree - kItem - 1), 'L');
    ASSERT_EQ(push(l, last.c_str()), n++);
    // The list is exactly full and still 512 bytes: a fit that leaves zero bytes free did not
    // trigger growth.
    ASSERT_EQ(l->cbFree, 0);
    ASSERT_EQ(l->cbSize, 512);
    Items before = items(l.get());
    // Removing item 0 returns only its slot, so cbFree becomes kItem and the string's bytes stay
    // as dead space.
    const char *removed = KLIBCSzListRemove(l.get(), 0);  // its bytes become dead
    ASSERT_NE(removed, nullptr);
    before.erase(before.begin());
    --n;

    KLIB_SZ_LIST *old = l.get();
    // "next" needs 5 bytes plus a slot, more than kItem free, so the block doubles to 1024 and
    // moves.
    ASSERT_EQ(push(l, "next"), n);
    EXPECT_NE(l.get(), old);
    EXPECT_EQ(l->cbSize, 1024);
    before.push_back("next");
    EXPECT_EQ(items(l.get()), before);
    // Laid out again in item order, item 0 ending at the end; dead bytes gone.
    EXPECT_EQ(l->items[0] + std::strlen(l->items[0]), l->pEmpty);
    // Each copied string ends one byte before the previous item starts, so no dead bytes survive
    // the relayout. The loop stops before the last item, the newly pushed "next".
    for (int i = 1; i < l->nItem - 1; ++i)
        EXPECT_EQ(l->items[i] + std::strlen(l->items[i]) + 1, l->items[i - 1]) << i;
    EXPECT_TRUE(well_formed(l.get()));

    // Far beyond the end: as many doublings as it takes, at once.
    ListPtr far(KLIBCSzListAlloc(0));
    // Index 1000 on an empty list needs 1001 slots and 2 string bytes in one step.
    ASSERT_EQ(insert(far, 1000, "x"), 1000);
    int wantSize = 512;
    while (wantSize - kHeader < 2 + kItem * 1001) wantSize *= 2;
    EXPECT_EQ(far->cbSize, wantSize);
    EXPECT_GE(wantSize, 512 * 16);
    EXPECT_TRUE(well_formed(far.get()));
    // Index 999 is one of the 1000 holes before "x".
    EXPECT_EQ(far->items[999], far->pEmpty);

    // Many expansions through the caller's pointer.
    ListPtr many(KLIBCSzListAlloc(0));
    std::vector<int> sizes;
    for (int i = 0; i < 20000; ++i) {
        ASSERT_EQ(push(many, std::to_string(i).c_str()), i);
        // Records each distinct block size as the pushes force growth.
        if (sizes.empty() || sizes.back() != many->cbSize) sizes.push_back(many->cbSize);
    }
    // Every growth is exactly one doubling; no single push jumps further.
    for (std::size_t i = 1; i < sizes.size(); ++i) EXPECT_EQ(sizes[i], 2 * sizes[i - 1]);
    EXPECT_GE(sizes.size(), 8u);
    // Samples every 997th item to confirm values survive all the moves.
    for (int i = 0; i < 20000; i += 997) EXPECT_EQ(KLIBCSzListGet(many.get(), i), std::to_string(i));
    EXPECT_TRUE(well_formed(many.get()));
}

TEST(SzList, StringsFromTheListItselfSurviveExpansion) {
    ListPtr l(KLIBCSzListAlloc(0));
    std::string big(400, 'b');
    // 400 bytes take most of the 512-byte block.
    ASSERT_EQ(push(l, big.c_str()), 0);
    KLIB_SZ_LIST *old = l.get();
    ASSERT_EQ(push(l, KLIBCSzListGet(l.get(), 0)), 1);  // does not fit: the block moves
    EXPECT_NE(l.get(), old);
    // The second item equals the first, so the source text, which lay inside the old block, came
    // through the move intact.
    EXPECT_EQ(items(l.get()), (Items{big, big}));
}

TEST(SzList, RemovePopShift) {
    ListPtr l = make({"a", "b", "c", "d"});
    int freeBefore = l->cbFree;
    // Remove returns a pointer into the block, not a copy.
    const char *s = KLIBCSzListRemove(l.get(), 1);
    EXPECT_STREQ(s, "b");
    // Only the slot is given back; the string bytes remain, which is why s is still readable
    // further down.
    EXPECT_EQ(l->cbFree, freeBefore + kItem);
    EXPECT_STREQ(KLIBCSzListPop(l.get()), "d");
    EXPECT_STREQ(KLIBCSzListShift(l.get()), "a");
    EXPECT_EQ(items(l.get()), (Items{"c"}));
    EXPECT_STREQ(s, "b");  // still inside the block
    EXPECT_TRUE(well_formed(l.get()));

    struct Case {
        const char *what;
        const char *(*op)(KLIB_SZ_LIST *);
    } cases[] = {
        {"remove -1", [](KLIB_SZ_LIST *x) { return KLIBCSzListRemove(x, -1); }},
        {"remove past the end", [](KLIB_SZ_LIST *x) { return KLIBCSzListRemove(x, 1); }},
        {"remove null", [](KLIB_SZ_LIST *) { return KLIBCSzListRemove(nullptr, 0); }},
        {"pop null", [](KLIB_SZ_LIST *) { return KLIBCSzListPop(nullptr); }},
    };
    // The error is cleared first so that a stale code cannot satisfy the check.
    for (const auto &c : cases) {
        KLIBCErrorSet(0);
        EXPECT_EQ(c.op(l.get()), nullptr) << c.what;
        EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_INVALID_ARG) << c.what;
    }
    ASSERT_STREQ(KLIBCSzListPop(l.get()), "c");
    // Once the list is empty, pop and shift both refuse with KLIB_ERR_INVALID_ARG.
    for (auto op : {KLIBCSzListPop, KLIBCSzListShift}) {
        KLIBCErrorSet(0);
        EXPECT_EQ(op(l.get()), nullptr);
        EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_INVALID_ARG);
    }
    EXPECT_EQ(KLIBCSzListRemove(l.get(), 0), nullptr);
    // Reading past the end, or from a null list, gives null.
    EXPECT_EQ(KLIBCSzListGet(l.get(), 0), nullptr);
    EXPECT_EQ(KLIBCSzListGet(nullptr, 0), nullptr);
}

TEST(SzList, ResetKeepsSizeAndMode) {
    ListPtr l = make({"b", "a"}, KLIB_SZ_LIST_SORT_BYTE);
    // The 600-byte string does not fit in 512 bytes, so the list grows; it sorts after "a" and "b"
    // and lands at 2 despite position 0.
    ASSERT_EQ(insert(l, 0, std::string(600, 'x').c_str()), 2);
    int size = l->cbSize;
    // Reset empties the list but keeps the grown size and the sort mode.
    EXPECT_EQ(KLIBCSzListReset(l.get()), 0);
    EXPECT_EQ(l->nItem, 0);
    EXPECT_EQ(l->cbSize, size);
    EXPECT_EQ(l->cbFree, size - kHeader);
    EXPECT_EQ(l->pStrLow, block_end(l.get()));
    EXPECT_EQ(l->sortMode, KLIB_SZ_LIST_SORT_BYTE);
    EXPECT_EQ(push(l, "q"), 0);
    // pStrLow is back at the end, so "q" again ends on pEmpty, at end-2.
    EXPECT_EQ(l->items[0], block_end(l.get()) - 2);
    EXPECT_TRUE(well_formed(l.get()));
    EXPECT_EQ(KLIBCSzListReset(nullptr), -1);
}

TEST(SzList, SortAndCompact) {
    struct Case {
        int mode;
        Items want;
    } cases[] = {
        {KLIB_SZ_LIST_SORT_BYTE, {"B", "a", "b", "c"}},
        {KLIB_SZ_LIST_SORT_COLLATE, {"a", "b", "B", "c"}},
        {KLIB_SZ_LIST_SORT_BYTE | KLIB_SZ_LIST_SORT_COLLATE, {"B", "a", "b", "c"}},  // bit 0 first
        {KLIB_SZ_LIST_UNSORTED, {"c", "", "b", "", "B", "a"}},
    };
    // Each case starts from c, hole, b, hole, B, a.
    for (const auto &c : cases) {
        ListPtr l = make({"c"});
        ASSERT_EQ(insert(l, 2, "b"), 2);
        ASSERT_EQ(insert(l, 4, "B"), 4);
        ASSERT_EQ(push(l, "a"), 5);
        int freeBefore = l->cbFree;
        EXPECT_EQ(KLIBCSzListSort(l.get(), c.mode), 0);
        EXPECT_EQ(l->sortMode, c.mode);
        Items got = items(l.get());
        if (c.mode == KLIB_SZ_LIST_SORT_COLLATE) {
            // "b" and "B" collate equal: either order between them.
            ASSERT_EQ(got.size(), 4u);
            // Moves "b" before "B" so one expected order covers both tie outcomes.
            if (got[1] == "B") std::swap(got[1], got[2]);
            EXPECT_EQ(got, c.want);
        } else {
            EXPECT_EQ(got, c.want) << c.mode;
        }
        // Sorting drops the two holes and returns their slots; the unsorted case keeps them.
        if (c.mode != KLIB_SZ_LIST_UNSORTED) {
            EXPECT_EQ(l->cbFree, freeBefore + 2 * kItem);
        }
        EXPECT_TRUE(well_formed(l.get()));
    }

    // A list with a sort mode is never sorted again, only relabelled.
    ListPtr l = make({"b", "B", "a"}, KLIB_SZ_LIST_SORT_BYTE);
    EXPECT_EQ(KLIBCSzListSort(l.get(), KLIB_SZ_LIST_SORT_COLLATE), 0);
    // The items stay in byte order, B, a, b, under the new collate label.
    EXPECT_EQ(items(l.get()), (Items{"B", "a", "b"}));
    EXPECT_EQ(l->sortMode, KLIB_SZ_LIST_SORT_COLLATE);
    EXPECT_EQ(KLIBCSzListSort(l.get(), KLIB_SZ_LIST_UNSORTED), 0);  // back to unordered
    // After going back to unordered, "0" is appended at index 3 although it is the smallest in
    // byte order.
    EXPECT_EQ(push(l, "0"), 3);

    // The header's way to another order: cleared first, then sorted anew.
    ListPtr fruit = make({"banana", "Cherry", "apple"}, KLIB_SZ_LIST_SORT_BYTE);
    EXPECT_EQ(KLIBCSzListSort(fruit.get(), KLIB_SZ_LIST_UNSORTED), 0);
    EXPECT_EQ(KLIBCSzListSort(fruit.get(), KLIB_SZ_LIST_SORT_COLLATE), 0);
    // Under collation the words interleave alphabetically, whereas byte order had put "Cherry"
    // first.
    EXPECT_EQ(items(fruit.get()), (Items{"apple", "banana", "Cherry"}));
    EXPECT_EQ(KLIBCSzListCaseFind(fruit.get(), "CHERRY"), 2);

    // Builds a, hole, hole, d, hole, f.
    ListPtr holes = make({"a"});
    ASSERT_EQ(insert(holes, 3, "d"), 3);
    ASSERT_EQ(insert(holes, 5, "f"), 5);
    int freeBefore = holes->cbFree;
    EXPECT_EQ(KLIBCSzListCompact(holes.get()), 0);
    EXPECT_EQ(items(holes.get()), (Items{"a", "d", "f"}));
    // Three holes give back three slots; the string bytes are untouched.
    EXPECT_EQ(holes->cbFree, freeBefore + 3 * kItem);
    EXPECT_TRUE(well_formed(holes.get()));
    EXPECT_EQ(KLIBCSzListCompact(nullptr), -1);
    EXPECT_EQ(KLIBCSzListSort(nullptr, 1), -1);
}

TEST(SzList, OrOrdering) {
    constexpr int U = KLIB_SZ_LIST_UNSORTED, B = KLIB_SZ_LIST_SORT_BYTE, C = KLIB_SZ_LIST_SORT_COLLATE;
    constexpr int NEW = KLIB_SZ_LIST_OR_NEW;
    // In the table, duplicates in the other list ("d" twice) appear once, and items the list
    // already holds are not added again. With NEW and an unsorted result, the sorted side leads:
    // a, c come first in both mixed cases. An unsorted list merged with a collated other loses "X"
    // in favour of the other's "x".
    struct Case {
        const char *what;
        Items list;
        int listMode;
        Items other;
        int otherMode;
        int flags;
        Items want;
        int wantMode;
    } cases[] = {
        {"both sorted: merge", {"a", "c", "e"}, B, {"b", "c", "d", "d", "f"}, B, 0, {"a", "b", "c", "d", "e", "f"}, B},
        {"both sorted, new", {"a", "c", "e"}, B, {"b", "c", "d", "d", "f"}, B, NEW, {"a", "b", "c", "d", "e", "f"}, B},
        {"both collated", {"a", "C"}, C, {"b", "c", "D"}, C, 0, {"a", "b", "C", "D"}, C},
        {"sorted list, unsorted other", {"a", "c"}, B, {"d", "b", "a", "b"}, U, 0, {"a", "b", "c", "d"}, B},
        {"sorted list, unsorted other, new", {"a", "c"}, B, {"d", "b", "a", "b"}, U, NEW, {"a", "c", "d", "b"}, U},
        {"both unsorted", {"x", "a"}, U, {"a", "y", "x", "y", "z"}, U, 0, {"x", "a", "y", "z"}, U},
        {"both unsorted, new", {"x", "a"}, U, {"a", "y", "x", "y", "z"}, U, NEW, {"x", "a", "y", "z"}, U},
        {"unsorted list, sorted other", {"x", "b", "a"}, U, {"a", "c"}, B, 0, {"x", "b", "a", "c"}, U},
        {"unsorted list, sorted other, new", {"x", "b", "a"}, U, {"a", "c"}, B, NEW, {"a", "c", "x", "b"}, U},
        {"unsorted list, collated other", {"X", "b"}, U, {"a", "x"}, C, 0, {"b", "a", "x"}, U},
        {"empty other", {"b", "a"}, U, {}, B, 0, {"b", "a"}, U},
        {"empty list", {}, B, {"b", "a"}, U, 0, {"a", "b"}, B},
    };
    for (const auto &c : cases) {
        ListPtr l = make(c.list, c.listMode);
        ListPtr o = make(c.other, c.otherMode);
        Items listBefore = items(l.get()), otherBefore = items(o.get());
        // Or may reallocate and write the new address into raw, so l lets go first and takes raw
        // back right after the call.
        KLIB_SZ_LIST *raw = l.release();
        KLIB_SZ_LIST *r = KLIBCSzListOr(&raw, o.get(), c.flags);
        l.reset(raw);
        ASSERT_NE(r, nullptr) << c.what;
        ListPtr owned;
        // With NEW the result is a separate list that the test must own, and the original keeps
        // its items.
        if (c.flags & NEW) {
            owned.reset(r);
            EXPECT_NE(r, l.get()) << c.what;
            EXPECT_EQ(items(l.get()), listBefore) << c.what;
        } else {
            // Without NEW the result is the list itself, at its possibly new address.
            EXPECT_EQ(r, l.get()) << c.what;
        }
        EXPECT_EQ(items(r), c.want) << c.what;
        EXPECT_EQ(r->sortMode, c.wantMode) << c.what;
        // The other list is never changed.
        EXPECT_EQ(items(o.get()), otherBefore) << c.what;
        EXPECT_TRUE(well_formed(r)) << c.what;
    }
}

TEST(SzList, OrRefusalsHolesGrowthAndOutOfMemory) {
    ListPtr bytes = make({"a"}, KLIB_SZ_LIST_SORT_BYTE);
    ListPtr coll = make({"a"}, KLIB_SZ_LIST_SORT_COLLATE);
    KLIB_SZ_LIST *raw = bytes.get();
    KLIBCErrorSet(0);
    // A byte-sorted list cannot merge with a collated one.
    EXPECT_EQ(KLIBCSzListOr(&raw, coll.get(), 0), nullptr);
    EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_INVALID_ARG);
    EXPECT_EQ(KLIBCSzListOr(nullptr, coll.get(), 0), nullptr);
    EXPECT_EQ(KLIBCSzListOr(&raw, nullptr, 0), nullptr);

    // Holes on both sides: the list is compacted, other's holes skipped.
    ListPtr l = make({"q"});
    // Gives q, hole, p.
    ASSERT_EQ(insert(l, 2, "p"), 2);
    ListPtr o = make({});
    // Gives hole, r.
    ASSERT_EQ(insert(o, 1, "r"), 1);
    raw = l.release();
    // The list's hole is compacted away and the other's hole is not copied, leaving q, p, r.
    ASSERT_EQ(KLIBCSzListOr(&raw, o.get(), 0), raw);
    l.reset(raw);
    EXPECT_EQ(items(l.get()), (Items{"q", "p", "r"}));
    EXPECT_TRUE(well_formed(l.get()));

    // With itself: nothing to add.
    raw = l.release();
    // The same block serves as list and other, and every item is already present.
    EXPECT_EQ(KLIBCSzListOr(&raw, raw, 0), raw);
    l.reset(raw);
    EXPECT_EQ(items(l.get()), (Items{"q", "p", "r"}));

    // The list grows and moves; the caller's pointer follows.
    ListPtr big(KLIBCSzListAlloc(0));
    // Expected result: q, p, r followed by the 500 new items in push order.
    Items want = items(l.get());
    for (int i = 0; i < 500; ++i) {
        std::string s = "item" + std::to_string(i);
        ASSERT_GE(push(big, s.c_str()), 0);
        want.push_back(s);
    }
    KLIB_SZ_LIST *old = l.get();

    fail_allocations_after(0);
    raw = l.release();
    // The first allocation the merge makes fails, so it returns null.
    EXPECT_EQ(KLIBCSzListOr(&raw, big.get(), 0), nullptr);
    fail_allocations_after(-1);
    l.reset(raw);
    EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_OUT_OF_MEMORY);
    // raw was never replaced, so l still owns the old, unchanged block.
    EXPECT_EQ(l.get(), old);
    EXPECT_EQ(items(l.get()), (Items{"q", "p", "r"}));
    for (int n = 0; n < 3; ++n) {  // each allocation on the way fails in turn
        fail_allocations_after(n);
        raw = l.get();
        // l is not released here, since NEW leaves *list alone; the test then asserts raw is
        // unchanged.
        KLIB_SZ_LIST *r = KLIBCSzListOr(&raw, big.get(), KLIB_SZ_LIST_OR_NEW);
        fail_allocations_after(-1);
        EXPECT_EQ(r, nullptr) << n;
        EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_OUT_OF_MEMORY);
        EXPECT_EQ(raw, l.get());
        EXPECT_EQ(items(l.get()), (Items{"q", "p", "r"}));
        // r is null on these paths; freeing null is accepted, as BadArguments also shows.
        KLIBCSzListFree(r);
    }

    raw = l.release();
    // 500 items cannot fit in 512 bytes, so the merge grows and moves the block.
    KLIB_SZ_LIST *r = KLIBCSzListOr(&raw, big.get(), 0);
    l.reset(raw);
    ASSERT_EQ(r, l.get());
    EXPECT_NE(l.get(), old);
    EXPECT_GT(l->cbSize, 512);
    EXPECT_EQ(items(l.get()), want);
    EXPECT_TRUE(well_formed(l.get()));
}

TEST(SzList, OutOfMemoryLeavesTheListValid) {
    fail_allocations_after(0);
    // An allocation failure is reported as KLIB_ERR_OUT_OF_MEMORY.
    EXPECT_EQ(KLIBCSzListAlloc(0), nullptr);
    fail_allocations_after(-1);
    EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_OUT_OF_MEMORY);

    ListPtr l = make({"a", "b"});
    KLIB_SZ_LIST *old = l.get();
    std::string big(1000, 'x');
    fail_allocations_after(0);
    // The 1000-byte string needs growth, which fails, and the push returns -1.
    EXPECT_EQ(push(l, big.c_str()), -1);
    // Filling up to index 100000 needs an allocation too.
    EXPECT_EQ(insert(l, 100000, "x"), -1);
    fail_allocations_after(-1);
    EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_OUT_OF_MEMORY);
    // The recorded location is the one set by the last failing call.
    EXPECT_STREQ(KLIBCErrorGetFile(), "sz_list_insert");
    EXPECT_EQ(l.get(), old);
    // Failed growth leaves the block, its address and its items as they were.
    EXPECT_EQ(items(l.get()), (Items{"a", "b"}));
    EXPECT_TRUE(well_formed(l.get()));

    // Past what a 32-bit size can describe.
    EXPECT_EQ(insert(l, 0x7FFFFFF0, "x"), -1);
    // No allocation is forced to fail here; the size limit alone yields the out-of-memory code.
    EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_OUT_OF_MEMORY);
    EXPECT_EQ(items(l.get()), (Items{"a", "b"}));
}

TEST(SzList, BadArguments) {
    ListPtr l(KLIBCSzListAlloc(0));
    KLIB_SZ_LIST *raw = l.get();
    // A pointer to a null list, unlike the null pointer-to-pointer in the first case.
    KLIB_SZ_LIST *none = nullptr;
    struct Case {
        const char *what;
        int (*op)(KLIB_SZ_LIST **, const char *);
        KLIB_SZ_LIST **p;
        const char *s;
    } cases[] = {
        {"push null pointer", KLIBCSzListPush, nullptr, "x"},
        {"push null list", KLIBCSzListPush, &none, "x"},
        {"push null string", KLIBCSzListPush, &raw, nullptr},
        {"unshift null list", KLIBCSzListUnshift, &none, "x"},
        {"unshift null string", KLIBCSzListUnshift, &raw, nullptr},
        {"insert null pointer", [](KLIB_SZ_LIST **p, const char *s) { return KLIBCSzListInsert(p, 0, s); }, nullptr, "x"},
        {"insert null string", [](KLIB_SZ_LIST **p, const char *s) { return KLIBCSzListInsert(p, 0, s); }, &raw, nullptr},
    };
    for (const auto &c : cases) {
        KLIBCErrorSet(0);
        EXPECT_EQ(c.op(c.p, c.s), -1) << c.what;
        EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_INVALID_ARG) << c.what;
    }
    // None of the refused calls touched the list.
    EXPECT_EQ(l->nItem, 0);
    // Freeing null is allowed.
    KLIBCSzListFree(nullptr);
}

// The packed form, built by hand the way the 32-bit system lays it out.
namespace {

void put32(std::vector<unsigned char> &v, std::size_t at, std::uint32_t x) {
    // Little-endian, low byte first: 512 is stored as 00 02 00 00.
    for (int i = 0; i < 4; ++i) v[at + static_cast<std::size_t>(i)] = static_cast<unsigned char>(x >> (8 * i));
}

// A packed list of `size` bytes: the strings are stored downward from the
// end in the order given; items name them by index, -1 for a hole.
std::vector<unsigned char> packed_list(std::uint32_t size, const std::vector<std::string> &strings,
                                       const std::vector<int> &items, std::uint32_t mode = 0) {
    // The gap is filled with 0xEE so tests can see what happens to gap bytes.
    std::vector<unsigned char> v(size, 0xEE);  // a garbage gap
    std::uint32_t low = size;
    std::vector<std::uint32_t> offs;
    for (const std::string &s : strings) {
        // Each string sits just below the previous one, so the first string's NUL falls on size-1,
        // the pEmpty offset. For size 64 with "ab" and "c", "ab" starts at 61, "c" at 59, and low
        // ends at 59.
        low -= static_cast<std::uint32_t>(s.size() + 1);
        std::memcpy(v.data() + low, s.c_str(), s.size() + 1);
        offs.push_back(low);
    }
    // With no strings, nothing else writes the final NUL.
    if (strings.empty()) v[size - 1] = 0;
    auto n = static_cast<std::uint32_t>(items.size());
    // Header words in order: size, item count, free bytes, mode, lowest string offset,
    // empty-string offset.
    put32(v, 0, size);
    put32(v, 4, n);
    // Free bytes are the gap after 24 header bytes and 4 per item; for the 64-byte example, 59 -
    // 24 - 8 = 27.
    put32(v, 8, low - 24 - 4 * n);
    put32(v, 12, mode);
    put32(v, 16, low);
    put32(v, 20, size - 1);
    for (std::size_t i = 0; i < items.size(); ++i)
        put32(v, 24 + 4 * i, items[i] < 0 ? size - 1 : offs[static_cast<std::size_t>(items[i])]);
    return v;
}

ListPtr unpack(const std::vector<unsigned char> &v) {
    // A refused value yields an empty ListPtr.
    return ListPtr(KLIBCListDBUnpack(v.data(), static_cast<int>(v.size())));
}

}  // namespace

TEST(SzList, PackKeepsThe32BitLayout) {
    ListPtr l = make({"abc", "de"});
    ASSERT_EQ(insert(l, 3, "x"), 3);  // a hole at 2
    // The buffer is released with std::free below.
    auto *packed = static_cast<unsigned char *>(KLIBCListDBPack(l.get(), l->cbSize));
    ASSERT_NE(packed, nullptr);
    // Same gap, same strings; only the header and the items shrink.
    const std::uint32_t size = 512 - (kHeader - 24) - (kItem - 4) * 4;
    std::vector<unsigned char> want = packed_list(size, {"abc", "de", "x"}, {0, 1, -1, 2});
    // From after the four 4-byte items up to the 9 string bytes (4 + 3 + 2), the packed gap is
    // zeros.
    std::fill(want.begin() + 24 + 16, want.end() - 9, 0);  // the gap is zeroed
    EXPECT_EQ(std::vector<unsigned char>(packed, packed + size), want);
    // The free-bytes word equals the native cbFree; its low two bytes suffice because the value is
    // small.
    EXPECT_EQ(static_cast<int>(packed[8] | packed[9] << 8), l->cbFree);
    std::free(packed);

    KLIBCErrorSet(0);
    EXPECT_EQ(KLIBCListDBPack(nullptr, 512), nullptr);
    // The size passed must be the whole cbSize; zero or anything less is refused.
    EXPECT_EQ(KLIBCListDBPack(l.get(), 0), nullptr);
    EXPECT_EQ(KLIBCListDBPack(l.get(), l->cbSize - 1), nullptr);  // not the whole block
    EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_INVALID_ARG);
    fail_allocations_after(0);
    // Pack's own allocation can fail too.
    EXPECT_EQ(KLIBCListDBPack(l.get(), l->cbSize), nullptr);
    fail_allocations_after(-1);
    EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_OUT_OF_MEMORY);
}

TEST(SzList, UnpackAtAnotherAddressGivesTheSameItems) {
    ListPtr l = make({"one", "two", "three"}, KLIB_SZ_LIST_SORT_BYTE);
    // Sorted order is one, three, two, so index 1 removes "three".
    ASSERT_NE(KLIBCSzListRemove(l.get(), 1), nullptr);  // dead bytes travel along
    // "four" sorts before "one", taking index 0.
    ASSERT_EQ(push(l, "four"), 0);
    Items want = items(l.get());
    int cbSize = l->cbSize, cbFree = l->cbFree;
    void *packed = KLIBCListDBPack(l.get(), l->cbSize);
    ASSERT_NE(packed, nullptr);
    // The low two bytes of the size word are enough for a block this small.
    int packedSize = static_cast<int>(static_cast<unsigned char *>(packed)[0] |
                                      static_cast<unsigned char *>(packed)[1] << 8);
    // The original block is gone, so the unpacked list cannot rely on it.
    l.reset();  // nothing of the original block is left

    // Copied elsewhere, as a database read would give it.
    std::vector<unsigned char> copy(static_cast<unsigned char *>(packed),
                                    static_cast<unsigned char *>(packed) + packedSize);
    std::free(packed);
    ListPtr u = unpack(copy);
    ASSERT_TRUE(u);
    EXPECT_EQ(items(u.get()), want);
    // Unpacking restores the native size and free count the list had before packing.
    EXPECT_EQ(u->cbSize, cbSize);
    EXPECT_EQ(u->cbFree, cbFree);
    EXPECT_EQ(u->sortMode, KLIB_SZ_LIST_SORT_BYTE);
    EXPECT_TRUE(well_formed(u.get()));
    // Zeroing the source leaves u intact, showing that unpack copied the data.
    copy.assign(copy.size(), 0);
    EXPECT_EQ(items(u.get()), want);
    // "five" sorts before "four" in byte order, so it lands at 0.
    EXPECT_EQ(push(u, "five"), 0);
    // The list is now five, four, one, two, so "two" is at 3.
    EXPECT_EQ(KLIBCSzListFind(u.get(), "two"), 3);

    // A value written by the 32-bit system: 512 bytes, holes included.
    ListPtr old = unpack(packed_list(512, {"admin", "", "guest"}, {0, -1, 2, 1}, KLIB_SZ_LIST_UNSORTED));
    ASSERT_TRUE(old);
    // Item 3 is a real empty string stored among the strings, read back as "" just like the hole
    // at 1.
    EXPECT_EQ(items(old.get()), (Items{"admin", "", "guest", ""}));
    EXPECT_EQ(old->items[1], old->pEmpty);
    EXPECT_NE(old->items[3], old->pEmpty);
    // The inverse of the packing arithmetic: the block widens by the header and by four slots.
    EXPECT_EQ(old->cbSize, 512 + (kHeader - 24) + (kItem - 4) * 4);
    EXPECT_TRUE(well_formed(old.get()));
    // No strings and no items: only the header and the final NUL.
    ListPtr empty = unpack(packed_list(512, {}, {}));
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->nItem, 0);
    EXPECT_TRUE(well_formed(empty.get()));
    EXPECT_EQ(push(empty, "x"), 0);
}

TEST(SzList, UnpackRefusesValuesThatDoNotHoldTogether) {
    // Layout: "ab" at 61, "c" at 59, low 59, free 27, items at bytes 24 and 28.
    const std::vector<unsigned char> good = packed_list(64, {"ab", "c"}, {0, 1});
    ASSERT_TRUE(unpack(good));
    struct Case {
        const char *what;
        std::size_t at;  // 32-bit word to change, or byte for the NUL case
        std::uint32_t value;
        bool byte;
    } cases[] = {
        {"size word differs", 0, 65, false},
        {"too many items", 4, 11, false},
        {"huge item count", 4, 0x40000000, false},
        {"lowest string below the items", 16, 24 + 4, false},
        {"lowest string past the end", 16, 65, false},
        {"free bytes past the gap", 8, 64 - 5 - 32 + 1, false},
        {"negative free bytes", 8, 0xFFFFFFFF, false},
        {"empty string not last", 20, 62, false},
        {"item in the gap", 24, 40, false},
        {"item in the header", 28, 4, false},
        {"item past the end", 28, 64, false},
        {"last byte not a NUL", 63, 'x', true},
    };
    // Each case breaks one field of the good value. For instance, free 28 is one more than the
    // 27-byte gap, 11 items would end at byte 68, and offset 40 lies between the items' end at 32
    // and the strings at 59.
    for (const auto &c : cases) {
        std::vector<unsigned char> v = good;
        if (c.byte)
            v[c.at] = static_cast<unsigned char>(c.value);
        else
            put32(v, c.at, c.value);
        KLIBCErrorSet(0);
        EXPECT_FALSE(unpack(v)) << c.what;
        EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_INVALID_ARG) << c.what;
    }
    // Truncated values, down to nothing.
    for (std::size_t n : {63u, 24u, 1u}) EXPECT_EQ(KLIBCListDBUnpack(good.data(), static_cast<int>(n)), nullptr);
    EXPECT_EQ(KLIBCListDBUnpack(nullptr, 64), nullptr);
    EXPECT_EQ(KLIBCListDBUnpack(good.data(), 0), nullptr);
    // Items only, no room for the empty string's byte.
    EXPECT_FALSE(unpack(packed_list(28, {}, {-1})));

    // Unpack's own allocation failure gives no list and the out-of-memory code.
    fail_allocations_after(0);
    EXPECT_FALSE(unpack(good));
    fail_allocations_after(-1);
    EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_OUT_OF_MEMORY);
}

// Random operations against std::vector, unsorted and byte-sorted, with the
// layout rules checked after each one and a pack round trip at the end.
namespace {

std::string random_string(std::mt19937 &rng) {
    // Length 1 to 12, so never empty; the unsorted test relies on "" in its reference standing
    // only for holes.
    std::string s(1 + rng() % 12, ' ');
    for (char &ch : s) ch = static_cast<char>('a' + rng() % 4);  // many repeats
    return s;
}

}  // namespace

TEST(SzList, RandomUnsortedOperationsAgreeWithAVector) {
    // A fixed seed makes every run replay the same operations.
    std::mt19937 rng(77);
    ListPtr l(KLIBCSzListAlloc(0));
    std::vector<std::string> ref;
    for (int op = 0; op < 5000; ++op) {
        // Rolls 0-29 push, 30-49 insert, 50-64 remove, 65-69 shift, 70-89 find, 90-94 compact, 95
        // reset, and 96-99 do nothing.
        unsigned what = rng() % 100;
        if (what < 30) {
            std::string s = random_string(rng);
            ASSERT_EQ(push(l, s.c_str()), static_cast<int>(ref.size()));
            ref.push_back(s);
        } else if (what < 50) {
            std::string s = random_string(rng);
            // Positions reach up to 3 past the end, so some inserts create holes.
            int pos = static_cast<int>(rng() % (ref.size() + 4));
            ASSERT_EQ(insert(l, pos, s.c_str()), pos);
            if (pos <= static_cast<int>(ref.size())) {
                ref.insert(ref.begin() + pos, s);
            } else {
                // Holes are modelled as "", matching what items() reports.
                ref.resize(static_cast<std::size_t>(pos), "");
                ref.push_back(s);
            }
        } else if (what < 65 && !ref.empty()) {
            int i = static_cast<int>(rng() % ref.size());
            ASSERT_EQ(KLIBCSzListRemove(l.get(), i), ref[static_cast<std::size_t>(i)]);
            ref.erase(ref.begin() + i);
        } else if (what < 70 && !ref.empty()) {
            ASSERT_EQ(KLIBCSzListShift(l.get()), ref.front());
            ref.erase(ref.begin());
        } else if (what < 90) {
            std::string s = random_string(rng);
            auto it = std::find(ref.begin(), ref.end(), s);
            // Random strings are never empty, so a find can never match a hole.
            ASSERT_EQ(KLIBCSzListFind(l.get(), s.c_str()), it == ref.end() ? -1 : int(it - ref.begin()));
        } else if (what < 95) {
            ASSERT_EQ(KLIBCSzListCompact(l.get()), 0);
            // Erasing every "" is right only because each "" in the reference is a hole.
            ref.erase(std::remove(ref.begin(), ref.end(), ""), ref.end());
        } else if (what < 96) {
            ASSERT_EQ(KLIBCSzListReset(l.get()), 0);
            ref.clear();
        }
        // List and reference must agree after every operation, not just at the end.
        ASSERT_EQ(items(l.get()), ref) << "op " << op;
        ASSERT_TRUE(well_formed(l.get())) << "op " << op;
    }
    // Confirms the run went through at least one growth.
    EXPECT_GT(l->cbSize, 512);

    void *packed = KLIBCListDBPack(l.get(), l->cbSize);
    ASSERT_NE(packed, nullptr);
    auto *p = static_cast<unsigned char *>(packed);
    // Reads the full little-endian size word.
    ListPtr u(KLIBCListDBUnpack(packed, static_cast<int>(p[0] | p[1] << 8 | p[2] << 16 | p[3] << 24)));
    std::free(packed);
    ASSERT_TRUE(u);
    EXPECT_EQ(items(u.get()), ref);
}

TEST(SzList, RandomSortedOperationsAgreeWithASortedVector) {
    std::mt19937 rng(78);
    ListPtr l(KLIBCSzListAlloc(0));
    // Set on the still-empty list, so every later insert is ordered.
    ASSERT_EQ(KLIBCSzListSort(l.get(), KLIB_SZ_LIST_SORT_BYTE), 0);
    std::vector<std::string> ref;
    for (int op = 0; op < 3000; ++op) {
        unsigned what = rng() % 100;
        std::string s = random_string(rng);
        if (what < 45) {
            // Rolls 0-29 push and 30-44 unshift; both place by order, not by end.
            int got = what < 30 ? push(l, s.c_str())
                                : grow(l, [&](KLIB_SZ_LIST **p) { return KLIBCSzListUnshift(p, s.c_str()); });
            ASSERT_GE(got, 0);
            // Before or among equal items, never past a greater one.
            auto lo = std::lower_bound(ref.begin(), ref.end(), s);
            auto hi = std::upper_bound(ref.begin(), ref.end(), s);
            ASSERT_GE(got, lo - ref.begin()) << "op " << op;
            ASSERT_LE(got, hi - ref.begin()) << "op " << op;
            // Inserting at the returned index keeps the reference equal to the list and sorted.
            ref.insert(ref.begin() + got, s);
        } else if (what < 75 && !ref.empty()) {
            int i = static_cast<int>(rng() % ref.size());
            ASSERT_EQ(KLIBCSzListRemove(l.get(), i), ref[static_cast<std::size_t>(i)]);
            ref.erase(ref.begin() + i);
        } else {
            // With duplicates any equal index may come back, so only presence and the value found
            // are checked.
            int got = KLIBCSzListFind(l.get(), s.c_str());
            bool present = std::binary_search(ref.begin(), ref.end(), s);
            ASSERT_EQ(got >= 0, present) << "op " << op;
            if (present) {
                ASSERT_EQ(ref[static_cast<std::size_t>(got)], s);
            }
        }
        ASSERT_EQ(items(l.get()), ref) << "op " << op;
        ASSERT_TRUE(std::is_sorted(ref.begin(), ref.end()));
        ASSERT_TRUE(well_formed(l.get())) << "op " << op;
    }
    EXPECT_GT(l->cbSize, 512);
}
