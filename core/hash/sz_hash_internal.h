// The string hash's block layout, hash function and probing rule, shared by
// its operations. These helpers set no error state: their callers do.
#pragma once

#include <cstddef>
#include <cstdint>
#include <climits>
#include <cstring>

#include "internal.h"

static_assert(offsetof(KLIB_SZ_HASH, cbStrArea) == 0);
static_assert(offsetof(KLIB_SZ_HASH, cbFree) == 4);
static_assert(offsetof(KLIB_SZ_HASH, nBuckets) == 8);
static_assert(offsetof(KLIB_SZ_HASH, nItems) == 12);
static_assert(offsetof(KLIB_SZ_HASH, pNextStr) == 16);
static_assert(offsetof(KLIB_SZ_HASH, slots) == 16 + sizeof(char *));
static_assert(sizeof(KLIB_SZ_HASH) == 16 + sizeof(char *));
static_assert(sizeof(KLIB_SZ_HASH_SLOT) == 2 * sizeof(char *));

namespace kest::core {

inline constexpr int kSzHashInitialSlots = 31;
inline constexpr int kSzHashMinStrArea = 512;

inline char *hash_str_area(KLIB_SZ_HASH *h) {
    return reinterpret_cast<char *>(h->slots + h->nBuckets);
}

inline std::size_t hash_block_size(std::int64_t slots, std::int64_t bytes) {
    return sizeof(KLIB_SZ_HASH) + static_cast<std::size_t>(slots) * sizeof(KLIB_SZ_HASH_SLOT) +
           static_cast<std::size_t>(bytes);
}

// A zeroed block with its header set up; null when it cannot be made.
inline KLIB_SZ_HASH *hash_block_new(std::int64_t slots, std::int64_t bytes) {
    if (slots <= 0 || bytes < 0 || slots > INT32_MAX || bytes > INT32_MAX) return nullptr;
    auto *h = static_cast<KLIB_SZ_HASH *>(mem_calloc(1, hash_block_size(slots, bytes)));
    if (!h) return nullptr;
    h->cbStrArea = static_cast<std::int32_t>(bytes);
    h->cbFree = static_cast<std::int32_t>(bytes);
    h->nBuckets = static_cast<std::int32_t>(slots);
    h->nItems = 0;
    h->pNextStr = hash_str_area(h);
    return h;
}

inline bool slot_live(const KLIB_SZ_HASH_SLOT &s) { return s.key != nullptr; }
inline bool slot_empty(const KLIB_SZ_HASH_SLOT &s) { return !s.key && !s.value; }

// Home slot: the key read as 32-bit little-endian words (the last one padded
// with zero bytes), summed with wrap-around, modulo the slot count.
inline int KLIBCSzHashIndex(const char *key, int nBuckets) {
    if (!key || nBuckets <= 0) return -1;
    // One pass: the key's end is found while its words are summed.
    const auto *p = reinterpret_cast<const unsigned char *>(key);
    std::uint32_t sum = 0;
    for (;; p += 4) {
        std::uint32_t w = p[0];
        if (!w) break;
        if (!p[1]) { sum += w; break; }
        w |= static_cast<std::uint32_t>(p[1]) << 8;
        if (!p[2]) { sum += w; break; }
        w |= static_cast<std::uint32_t>(p[2]) << 16;
        if (!p[3]) { sum += w; break; }
        sum += w | static_cast<std::uint32_t>(p[3]) << 24;
    }
    return static_cast<int>(sum % static_cast<std::uint32_t>(nBuckets));
}

// The live slot holding key, or -1. Tombstones are passed over; an empty
// slot or a full circle ends the search.
inline int KLIBCSzHashFind(const KLIB_SZ_HASH *h, const char *key) {
    int home = KLIBCSzHashIndex(key, h->nBuckets);
    if (home < 0) return -1;
    int i = home;
    do {
        const KLIB_SZ_HASH_SLOT &s = h->slots[i];
        if (s.key) {
            if (s.key[0] == key[0] && std::strcmp(s.key, key) == 0) return i;
        } else if (!s.value) {
            return -1;
        }
        if (++i == h->nBuckets) i = 0;
    } while (i != home);
    return -1;
}

// The slot a key is to be stored in: its own live slot, else its empty home
// slot, else the first tombstone or empty slot after the home slot. A
// tombstone at the home slot itself is never reused. -1 when the probe finds
// nowhere (cannot happen while a quarter of the slots are free).
inline int KLIBCSzHashSlotGet(const KLIB_SZ_HASH *h, const char *key) {
    int home = KLIBCSzHashIndex(key, h->nBuckets);
    if (home < 0) return -1;
    const KLIB_SZ_HASH_SLOT &hs = h->slots[home];
    if (slot_empty(hs) || (hs.key && std::strcmp(hs.key, key) == 0)) return home;
    int remembered = -1;
    int i = home;
    for (;;) {
        if (++i == h->nBuckets) i = 0;
        if (i == home) break;
        const KLIB_SZ_HASH_SLOT &s = h->slots[i];
        if (s.key) {
            if (std::strcmp(s.key, key) == 0) return i;
            continue;
        }
        if (remembered < 0) remembered = i;
        if (!s.value) break;
    }
    return remembered;
}

// Copies key and value to the top of the string area and points the slot at
// them. The caller has made sure they fit.
inline void KLIBCSzHashPairStore(KLIB_SZ_HASH *h, int slot, const char *key, const char *value) {
    std::size_t klen = std::strlen(key) + 1;
    std::size_t vlen = std::strlen(value) + 1;
    char *k = h->pNextStr;
    std::memcpy(k, key, klen);
    char *v = k + klen;
    std::memcpy(v, value, vlen);
    h->slots[slot].key = k;
    h->slots[slot].value = v;
    h->pNextStr = v + vlen;
    h->cbFree -= static_cast<std::int32_t>(klen + vlen);
    ++h->nItems;
}

// Returns a block with room for `needed` more string bytes and, when fewer
// than a quarter of the slots are free, four times the slots less five: the
// same block when it already fits (and no rebuild is asked for), else a
// rebuilt copy holding the live pairs in the old slot order, tombstones
// dropped. The old block is left alone (the caller frees it once done with
// it, so key and value may still point into it). Null when the new block
// cannot be made.
KLIB_SZ_HASH *KLIBCSzHashGrow(KLIB_SZ_HASH *h, std::int64_t needed, bool rebuild = false);

}  // namespace kest::core
