// The string list's block layout, comparators, search and expansion, shared
// by its operations. These helpers set no error state: their callers do.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

#include "internal.h"

static_assert(offsetof(KLIB_SZ_LIST, cbSize) == 0);
static_assert(offsetof(KLIB_SZ_LIST, nItem) == 4);
static_assert(offsetof(KLIB_SZ_LIST, cbFree) == 8);
static_assert(offsetof(KLIB_SZ_LIST, sortMode) == 12);
static_assert(offsetof(KLIB_SZ_LIST, pStrLow) == 16);
static_assert(offsetof(KLIB_SZ_LIST, pEmpty) == 16 + sizeof(char *));
static_assert(offsetof(KLIB_SZ_LIST, items) == 16 + 2 * sizeof(char *));
static_assert(sizeof(KLIB_SZ_LIST) == 16 + 2 * sizeof(char *));

namespace kest::core {

inline constexpr int kSzListMinSize = 512;
inline constexpr std::int64_t kSzListHeader = sizeof(KLIB_SZ_LIST);
inline constexpr std::int64_t kSzListItem = sizeof(char *);

// An allocator for the few std containers the list needs, through the core's
// allocation functions (so injected failures reach them). Throws
// std::bad_alloc, which every public operation catches.
template <class T>
struct MemAllocator {
    using value_type = T;
    MemAllocator() = default;
    template <class U>
    MemAllocator(const MemAllocator<U> &) {}
    T *allocate(std::size_t n) {
        if (n > std::numeric_limits<std::size_t>::max() / sizeof(T)) throw std::bad_alloc();
        void *p = mem_alloc(n * sizeof(T));
        if (!p) throw std::bad_alloc();
        return static_cast<T *>(p);
    }
    void deallocate(T *p, std::size_t) { mem_free(p); }
    friend bool operator==(const MemAllocator &, const MemAllocator &) { return true; }
};

template <class T>
using MemVector = std::vector<T, MemAllocator<T>>;

inline char *list_end(KLIB_SZ_LIST *l) { return reinterpret_cast<char *>(l) + l->cbSize; }

inline bool list_hole(const KLIB_SZ_LIST *l, const char *item) { return item == l->pEmpty; }

// The order a sort mode keeps; bit 0 wins over bit 4.
enum class ListOrder { none, byte, collate };

inline ListOrder list_order(int mode) {
    if (mode & KLIB_SZ_LIST_SORT_BYTE) return ListOrder::byte;
    if (mode & KLIB_SZ_LIST_SORT_COLLATE) return ListOrder::collate;
    return ListOrder::none;
}

inline constexpr int kCmpFailed = -2;

// strcmp for byte order, the case-insensitive collated compare otherwise:
// negative, 0 or positive, or kCmpFailed when the collated compare fails.
inline int list_compare(ListOrder order, const char *a, const char *b) {
    if (order == ListOrder::collate) return KLIBCUnicodeUTF8StrCaseCmp(a, b);
    int r = std::strcmp(a, b);
    return r < 0 ? -1 : r > 0 ? 1 : 0;
}

// Bisection over items[low..high]: the index of an equal item, else the
// complement of the insertion point. *failed is set (and the search stops)
// when the collated compare fails.
int list_bsearch(const char *const *items, int high, int low, const char *key, ListOrder order,
                 bool *failed);

inline int KLIBCSzListBinarySearch(const KLIB_SZ_LIST *l, int high, int low, const char *key,
                                   bool collated, bool *failed = nullptr) {
    return list_bsearch(l->items, high, low, key, collated ? ListOrder::collate : ListOrder::byte,
                        failed);
}

// A fresh empty list of `size` bytes; null when it cannot be made.
KLIB_SZ_LIST *list_block_new(std::int64_t size);

// A copy of l in a new block of newSize bytes with the strings laid out again
// downward from its end in item order (dead bytes dropped, holes pointing at
// the new pEmpty). l is left alone. Null when it cannot be made.
KLIB_SZ_LIST *KLIBCSzListExpand(const KLIB_SZ_LIST *l, std::int64_t newSize);

// l itself when cbFree covers `needed`, else l expanded by doubling until it
// does. l is left alone (the caller frees it once the strings it is to copy,
// which may lie inside l, are in). Null when out of memory or when the list
// would pass the 32-bit size.
KLIB_SZ_LIST *list_reserve(KLIB_SZ_LIST *l, std::int64_t needed);

// Copies s (len bytes with its NUL) just below the lowest string; the caller
// has made room.
inline char *list_store(KLIB_SZ_LIST *l, const char *s, std::size_t len) {
    l->pStrLow -= len;
    std::memcpy(l->pStrLow, s, len);
    l->cbFree -= static_cast<std::int32_t>(len);
    return l->pStrLow;
}

// Drops every hole, closing the gaps; returns how many there were.
inline int list_drop_holes(KLIB_SZ_LIST *l) {
    int j = 0;
    for (int i = 0; i < l->nItem; ++i)
        if (!list_hole(l, l->items[i])) l->items[j++] = l->items[i];
    int holes = l->nItem - j;
    l->nItem = j;
    l->cbFree += static_cast<std::int32_t>(holes * kSzListItem);
    return holes;
}

// Insertion shared by Insert, Push and Unshift. Returns the position, or -1
// with *err the code to set (0 when a failed collated compare has already
// set the error state).
int list_insert(KLIB_SZ_LIST **pList, int pos, const char *str, int *err);

// Removal shared by Remove, Pop and Shift; the index is valid.
inline const char *list_remove(KLIB_SZ_LIST *l, int index) {
    char *s = l->items[index];
    std::memmove(l->items + index, l->items + index + 1,
                 static_cast<std::size_t>(l->nItem - index - 1) * sizeof(char *));
    --l->nItem;
    l->cbFree += static_cast<std::int32_t>(kSzListItem);
    return s;
}

}  // namespace kest::core

namespace kest::core {

// The packed (stored) form keeps the 32-bit layout: six 32-bit little-endian
// header words and 32-bit little-endian offsets in place of the pointers.
struct PackedListHeader {
    std::uint32_t cbSize;
    std::uint32_t nItem;
    std::uint32_t cbFree;
    std::uint32_t sortMode;
    std::uint32_t offStrLow;
    std::uint32_t offEmpty;
};
static_assert(sizeof(PackedListHeader) == 24);
inline constexpr std::int64_t kPackedHeader = sizeof(PackedListHeader);
inline constexpr std::int64_t kPackedItem = sizeof(std::uint32_t);

// What the block grows or shrinks by between the two forms: the gap and the
// strings are the same bytes in both.
inline std::int64_t packed_size_delta(std::int64_t nItem) {
    return (kSzListHeader - kPackedHeader) + (kSzListItem - kPackedItem) * nItem;
}

inline void store_le32(unsigned char *p, std::uint32_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
    p[2] = static_cast<unsigned char>(v >> 16);
    p[3] = static_cast<unsigned char>(v >> 24);
}

inline std::uint32_t load_le32(const unsigned char *p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

}  // namespace kest::core
