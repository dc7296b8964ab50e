/*
 * Tests a string-to-string hash kept in one heap block: an array of nBuckets slots followed by a
 * string area into which keys and values are copied, with pNextStr and cbFree tracking its unused
 * tail. A key's home slot is the 32-bit sum of the key read as little-endian words, modulo the
 * slot count. Collisions probe forward with wraparound, and removal leaves a tombstone with a null
 * key and the old value kept. A set can reallocate the whole block, so callers pass the owning
 * HashPtr by reference and reload pointers into it afterwards. The last test runs random
 * operations against the library, a std::map and Model, an independent reimplementation of
 * probing, growth and string accounting, comparing every slot after each step.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "internal.h"
#include "kestcore.h"
#include "kestcoreptr.hpp"
#include "testsupport.hpp"

using kest::core::test::fail_allocations_after;
using kest::testing::read_file;
using kest::testing::TempDir;

namespace {

using kest::HashPtr;

// Sets through a unique_ptr so that a moved block stays owned.
int set(HashPtr &h, const char *key, const char *value) { return KLIBCSzHashSetValue(kest::inout(h), key, value); }

// Absent keys come back as "<null>" so results compare as plain strings.
std::string get(const HashPtr &h, const char *key) {
    const char *v = KLIBCSzHashGetValue(h.get(), key);
    return v ? v : "<null>";
}

// The home slot, computed byte by byte: byte i weighs 256^(i mod 4).
int home_slot(const std::string &key, int nBuckets) {
    // A 64-bit sum, so the wrap to 32 bits happens explicitly in the mask below.
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < key.size(); ++i)
        sum += std::uint64_t{static_cast<unsigned char>(key[i])} << (8 * (i % 4));
    // Keeps the low 32 bits of the sum, then takes the remainder by the slot count.
    return static_cast<int>((sum & 0xFFFFFFFFu) % static_cast<std::uint64_t>(nBuckets));
}

// The string area begins right after the last slot.
char *str_area(KLIB_SZ_HASH *h) { return reinterpret_cast<char *>(h->slots + h->nBuckets); }

// Live keys in slot order, "-" for a tombstone, "" for an empty slot.
std::vector<std::string> slot_view(const KLIB_SZ_HASH *h) {
    std::vector<std::string> v;
    for (int i = 0; i < h->nBuckets; ++i) {
        const KLIB_SZ_HASH_SLOT &s = h->slots[i];
        // A tombstone is a slot with no key but a non-null value.
        v.push_back(s.key ? std::string(s.key) : s.value ? "-" : "");
    }
    return v;
}

std::string write_section(const char *section, const KLIB_SZ_HASH *h, const char *format, int *rc) {
    // Writes into a temporary file and returns its whole contents; the return code comes back
    // through rc.
    TempDir dir;
    std::string path = dir / "out.conf";
    FILE *fp = std::fopen(path.c_str(), "w");
    *rc = KLIBCSzHash2File(fp, section, h, format);
    std::fclose(fp);
    return read_file(path);
}

}  // namespace

TEST(SzHash, NewHashLayout) {
    // KLIBCSzHashAlloc(100) gives 31 slots and a 512-byte string area, all free, with the slots
    // empty and pNextStr at the area's start.
    HashPtr h(KLIBCSzHashAlloc(100));
    ASSERT_TRUE(h);
    EXPECT_EQ(h->nBuckets, 31);
    EXPECT_EQ(h->cbStrArea, 512);  // at least 512
    EXPECT_EQ(h->cbFree, 512);
    EXPECT_EQ(h->nItems, 0);
    EXPECT_EQ(h->pNextStr, str_area(h.get()));
    for (int i = 0; i < 31; ++i) EXPECT_TRUE(!h->slots[i].key && !h->slots[i].value);

    // A larger request is used as the string-area size.
    HashPtr big(KLIBCSzHashAlloc(4000));
    EXPECT_EQ(big->cbStrArea, 4000);

    // KLIBCSzHashBlockAlloc takes the slot count and string-area size as given.
    HashPtr block(KLIBCSzHashBlockAlloc(7, 64));
    ASSERT_TRUE(block);
    EXPECT_EQ(block->nBuckets, 7);
    EXPECT_EQ(block->cbStrArea, 64);
    EXPECT_EQ(block->cbFree, 64);
    EXPECT_EQ(block->pNextStr, str_area(block.get()));
}

TEST(SzHash, HomeSlotIsTheWordSum) {
    // A new hash stores a key in its home slot; SetValue reports it.
    std::string wrap(40, '\xff');  // the sum wraps around 2^32
    // Each key goes into a fresh 31-slot hash, where SetValue returns the home slot: "" gives 0,
    // "a" gives 97 mod 31 = 4, and "\x80\xff" gives 0x80 + 0xff00 because bytes count as unsigned.
    struct Case {
        std::string key;
        int slot;
    } cases[] = {
        {"", 0},
        {"a", 97 % 31},
        {"b", 98 % 31},
        {"abcd", static_cast<int>(0x64636261u % 31)},
        {"abcde", static_cast<int>((0x64636261u + 0x65u) % 31)},
        {"\x80\xff", static_cast<int>((0x80u + 0xff00u) % 31)},  // bytes are unsigned
        {wrap, home_slot(wrap, 31)},
        {"share_name_long", home_slot("share_name_long", 31)},
    };
    for (const auto &c : cases) {
        HashPtr h(KLIBCSzHashAlloc(0));
        EXPECT_EQ(set(h, c.key.c_str(), "v"), c.slot) << c.key;
        EXPECT_EQ(get(h, c.key.c_str()), "v");
    }
    // 40 bytes of 0xff are ten words of 0xFFFFFFFF, so the helper must equal that sum cut to 32
    // bits, mod 31.
    EXPECT_EQ(home_slot(wrap, 31), static_cast<int>(((10u * 0xFFFFFFFFu) & 0xFFFFFFFFu) % 31));
}

TEST(SzHash, SlotOrderDecidesTheWrittenOrder) {
    // "a" lands in slot 4 and "b" in 5 whichever is inserted first, and the file lists them in
    // slot order in the default key=value form.
    for (bool aFirst : {true, false}) {
        HashPtr h(KLIBCSzHashAlloc(0));
        if (aFirst) {
            EXPECT_EQ(set(h, "a", "1"), 4);
            EXPECT_EQ(set(h, "b", "2"), 5);
        } else {
            EXPECT_EQ(set(h, "b", "2"), 5);
            EXPECT_EQ(set(h, "a", "1"), 4);
        }
        int rc = -2;
        EXPECT_EQ(write_section("sec", h.get(), nullptr, &rc), "[sec]\na=1\nb=2\n");
        EXPECT_EQ(rc, 0);
    }
}

TEST(SzHash, CollisionsProbeForwardAndTombstonesKeepChainsWhole) {
    // "a", "#" and "B" all have home slot 4 of 31 (97, 35, 66).
    HashPtr h(KLIBCSzHashAlloc(0));
    // The chain 4, 5, 6 forms in insertion order as each key probes past the occupied slots.
    EXPECT_EQ(set(h, "a", "1"), 4);
    EXPECT_EQ(set(h, "#", "2"), 5);
    EXPECT_EQ(set(h, "\x80", "3"), 6);  // 128 % 31 == 4 as well

    // Removing the first of the chain leaves a tombstone the search passes.
    EXPECT_STREQ(KLIBCSzHashRemoveKey(h.get(), "a"), "1");
    // Removal lowers nItems and leaves slot 4 with a null key and its old value, so lookups of "#"
    // and "\x80" still probe through it.
    EXPECT_EQ(h->nItems, 2);
    EXPECT_EQ(h->slots[4].key, nullptr);
    EXPECT_STREQ(h->slots[4].value, "1");
    EXPECT_EQ(get(h, "#"), "2");
    EXPECT_EQ(get(h, "\x80"), "3");
    EXPECT_EQ(get(h, "a"), "<null>");

    // The key's own home tombstone is never reused: it goes to the next free
    // slot, so a rewritten section may list it elsewhere.
    EXPECT_EQ(set(h, "a", "1"), 7);
    // A tombstone further along the probe path is reused.
    EXPECT_NE(KLIBCSzHashRemoveKey(h.get(), "#"), nullptr);
    // "B" also starts at 4. It skips its home tombstone and takes the tombstone at 5 freed by "#",
    // so slot 4 stays a tombstone.
    EXPECT_EQ(set(h, "B", "4"), 5);
    EXPECT_EQ(slot_view(h.get())[4], "-");

    // Probing wraps from the last slot to slot 0: "=" (61) and "\\" (92)
    // have home slot 30.
    EXPECT_EQ(set(h, "=", "x"), 30);
    // Slot 30 holds "=", so the backslash key wraps from 30 to slot 0.
    EXPECT_EQ(set(h, "\\", "y"), 0);
    EXPECT_EQ(get(h, "\\"), "y");
}

TEST(SzHash, SlotArrayGrowsWhenFewerThanAQuarterAreFree) {
    HashPtr h(KLIBCSzHashAlloc(0));
    // Keys k0 to k23 fill 24 of the 31 slots.
    for (int i = 0; i < 24; ++i) {
        std::string key = "k" + std::to_string(i);
        ASSERT_GE(set(h, key.c_str(), "v"), 0);
    }
    EXPECT_EQ(h->nBuckets, 31);  // 8 of 31 free before the 24th: still a quarter
    KLIB_SZ_HASH *before = h.get();
    // Before the 25th insert 7 slots are free, and 4 x 7 = 28 is below 31, so the slot array grows
    // to 4 x 31 - 5 = 119 and the block moves.
    ASSERT_GE(set(h, "k24", "v"), 0);
    EXPECT_EQ(h->nBuckets, 119);  // 7 of 31 free before the 25th
    EXPECT_NE(h.get(), before);
    EXPECT_EQ(h->nItems, 25);
    for (int i = 0; i < 25; ++i) EXPECT_EQ(get(h, ("k" + std::to_string(i)).c_str()), "v");

    // 31, 119, 471, 1879, 7511: four times less five.
    std::vector<int> sizes;
    // Inserting up to 2000 keys records each slot count reached.
    for (int i = 25; i < 2000; ++i) {
        std::string key = "k" + std::to_string(i);
        ASSERT_GE(set(h, key.c_str(), "v"), 0);
        if (sizes.empty() || sizes.back() != h->nBuckets) sizes.push_back(h->nBuckets);
    }
    EXPECT_EQ(sizes, (std::vector<int>{119, 471, 1879, 7511}));
}

TEST(SzHash, FullStringAreaGrowsByTheAveragePairSizeForEveryFreeSlot) {
    HashPtr h(KLIBCSzHashAlloc(0));
    // Ten pairs of 2 + 40 + 2 bytes fill 440 of 512 bytes.
    std::string value(40, 'v');
    for (int i = 0; i < 10; ++i) ASSERT_GE(set(h, ("k" + std::to_string(i)).c_str(), value.c_str()), 0);
    ASSERT_EQ(h->cbFree, 512 - 440);
    ASSERT_EQ(h->nBuckets, 31);

    std::string big(100, 'w');  // needs 2 + 100 + 2 = 104 > 72 bytes free
    KLIB_SZ_HASH *before = h.get();
    // A new block is built. The slot count stays 31 because 21 of 31 slots are free, the old
    // strings are packed at the start of the new area (440 bytes), and the new pair follows them.
    // The 51 in the formula is 512 / 10 with integer division.
    ASSERT_GE(set(h, "kb", big.c_str()), 0);
    EXPECT_NE(h.get(), before);
    // needed + old area + free slots x (old area / items) = 104 + 512 + 21 x 51
    EXPECT_EQ(h->cbStrArea, 104 + 512 + 21 * 51);
    EXPECT_EQ(h->nBuckets, 31);
    EXPECT_EQ(h->cbFree, h->cbStrArea - 440 - 104);
    EXPECT_EQ(h->pNextStr, str_area(h.get()) + 440 + 104);
    EXPECT_EQ(get(h, "kb"), big);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(get(h, ("k" + std::to_string(i)).c_str()), value);

    // Into an empty hash the average is the bytes needed.
    HashPtr e(KLIBCSzHashAlloc(0));
    std::string huge(600, 'x');
    // With no items, the per-slot average is the needed size itself: 603 for "a", 600 value bytes
    // and two NULs.
    ASSERT_EQ(set(e, "a", huge.c_str()), 4);
    EXPECT_EQ(e->cbStrArea, 603 + 512 + 31 * 603);
}

TEST(SzHash, ExactlyTheFreeBytesStillGrow) {
    HashPtr h(KLIBCSzHashAlloc(0));
    // "f" with 499 characters takes 1 + 499 + 2 = 502 bytes, leaving 10.
    std::string fill(512 - 1 - 2 - 10, 'f');  // leaves 10 bytes
    ASSERT_GE(set(h, "f", fill.c_str()), 0);
    ASSERT_EQ(h->cbFree, 10);
    ASSERT_GE(set(h, "abc", "defg"), 0);  // needs 9 < 10
    EXPECT_EQ(h->cbStrArea, 512);
    ASSERT_EQ(h->cbFree, 1);
    // Two NULs for the empty key and value need 2 bytes, more than the 1 left.
    ASSERT_GE(set(h, "", ""), 0);  // needs 2 > 1
    EXPECT_GT(h->cbStrArea, 512);
    HashPtr g(KLIBCSzHashAlloc(0));
    std::string fill2(512 - 1 - 2 - 9, 'f');  // leaves 9 bytes
    ASSERT_GE(set(g, "f", fill2.c_str()), 0);
    ASSERT_GE(set(g, "abc", "defg"), 0);  // needs exactly 9: not less than cbFree
    EXPECT_GT(g->cbStrArea, 512);
}

TEST(SzHash, ReplacingAValue) {
    HashPtr h(KLIBCSzHashAlloc(0));
    ASSERT_EQ(set(h, "a", "long value"), 4);
    const char *old = KLIBCSzHashGetValue(h.get(), "a");
    int freeBefore = h->cbFree;

    // Not longer: in place, no bytes used.
    EXPECT_EQ(set(h, "a", "short"), 4);
    EXPECT_EQ(KLIBCSzHashGetValue(h.get(), "a"), old);
    EXPECT_EQ(h->cbFree, freeBefore);
    EXPECT_EQ(h->nItems, 1);

    // A value taken from the same slot, overlapping it.
    EXPECT_EQ(set(h, "a", old + 1), 4);
    EXPECT_EQ(get(h, "a"), "hort");

    // Longer: copied to the top of the string area.
    char *top = h->pNextStr;
    // A longer value is copied to pNextStr and costs its length plus NUL, 14 + 1 = 15 bytes; the
    // old bytes are not reclaimed.
    EXPECT_EQ(set(h, "a", "a longer value"), 4);
    EXPECT_EQ(KLIBCSzHashGetValue(h.get(), "a"), top);
    EXPECT_EQ(h->cbFree, freeBefore - 15);
    EXPECT_EQ(h->nItems, 1);
}

TEST(SzHash, KeyAndValueMayPointIntoTheBlockThatMoves) {
    HashPtr h(KLIBCSzHashAlloc(0));
    std::string v(300, 'v');
    // "src" takes 3 + 300 + 2 = 305 bytes, leaving 207, so copying its 300-byte value to "dst"
    // needs more than is free.
    ASSERT_GE(set(h, "src", v.c_str()), 0);
    // The copy needs more than is free: the block moves while the value
    // still points into the old one.
    KLIB_SZ_HASH *before = h.get();
    ASSERT_GE(set(h, "dst", KLIBCSzHashGetValue(h.get(), "src")), 0);
    EXPECT_NE(h.get(), before);
    EXPECT_EQ(get(h, "dst"), v);
    // And a longer replacement taken from another key of the same block.
    std::string w(900, 'w');
    ASSERT_GE(set(h, "long", w.c_str()), 0);
    // Replacing src's 300 bytes with long's 900 is a longer replacement whose source lies in the
    // block itself.
    ASSERT_GE(set(h, "src", KLIBCSzHashGetValue(h.get(), "long")), 0);
    EXPECT_EQ(get(h, "src"), w);
    // Keys as well: 24 live keys, so the next new one grows the slot array
    // while its key lives in the block.
    for (int i = 0; i < 21; ++i) ASSERT_GE(set(h, ("k" + std::to_string(i)).c_str(), "x"), 0);
    ASSERT_EQ(h->nBuckets, 31);
    ASSERT_EQ(h->nItems, 24);
    KLIB_SZ_HASH_SLOT *slot = nullptr;
    for (int i = 0; i < h->nBuckets; ++i)
        if (h->slots[i].key && std::strcmp(h->slots[i].key, "k5") == 0) slot = &h->slots[i];
    ASSERT_NE(slot, nullptr);
    // A new key "5" taken from inside the block ("k5" + 1).
    ASSERT_GE(set(h, slot->key + 1, slot->value), 0);
    EXPECT_EQ(h->nBuckets, 119);
    EXPECT_EQ(get(h, "5"), "x");
    EXPECT_EQ(get(h, "k5"), "x");
}

TEST(SzHash, ClearLeavesTombstonesAndRewindsTheStringArea) {
    HashPtr h(KLIBCSzHashAlloc(0));
    ASSERT_EQ(set(h, "a", "1"), 4);
    ASSERT_EQ(set(h, "b", "2"), 5);
    // Clear returns 0, turns the live slots into tombstones and rewinds the string area without
    // reallocating.
    EXPECT_EQ(KLIBCSzHashClear(h.get()), 0);
    EXPECT_EQ(h->nItems, 0);
    EXPECT_EQ(h->cbFree, h->cbStrArea);
    EXPECT_EQ(h->pNextStr, str_area(h.get()));
    EXPECT_EQ(get(h, "a"), "<null>");
    EXPECT_EQ(get(h, "b"), "<null>");
    EXPECT_EQ(slot_view(h.get())[4], "-");
    EXPECT_EQ(slot_view(h.get())[5], "-");
    // Its former home slot is a tombstone now: "a" takes the next one.
    EXPECT_EQ(set(h, "a", "3"), 5);
    EXPECT_EQ(h->slots[5].key, str_area(h.get()));
    // A null hash is refused with KLIB_ERR_INVALID_ARG.
    EXPECT_EQ(KLIBCSzHashClear(nullptr), -1);
    EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_INVALID_ARG);
}

TEST(SzHash, EnumKeyPushesLiveKeysInSlotOrder) {
    HashPtr h(KLIBCSzHashAlloc(0));
    // "b" takes 5, and "zz" takes 13 (122 + 122 x 256 = 31354, mod 31). "a" takes its home 4, and
    // "#" probes from 4 past 5 to 6. Removing "zz" leaves a, b, # in slot order.
    for (const char *k : {"b", "zz", "a", "#"}) ASSERT_GE(set(h, k, "v"), 0);
    ASSERT_NE(KLIBCSzHashRemoveKey(h.get(), "zz"), nullptr);

    KLIB_SZ_LIST *list = KLIBCSzListAlloc(0);
    ASSERT_EQ(KLIBCSzListPush(&list, "first"), 0);
    // The return counts only the keys pushed, which follow the list's existing item.
    EXPECT_EQ(KLIBCSzHashEnumKey(h.get(), &list), 3);
    ASSERT_EQ(list->nItem, 4);
    EXPECT_STREQ(KLIBCSzListGet(list, 0), "first");  // appended
    EXPECT_STREQ(KLIBCSzListGet(list, 1), "a");
    EXPECT_STREQ(KLIBCSzListGet(list, 2), "b");
    EXPECT_STREQ(KLIBCSzListGet(list, 3), "#");

    // A null list only counts live keys.
    EXPECT_EQ(KLIBCSzHashEnumKey(h.get(), nullptr), 3);  // counts only
    HashPtr empty(KLIBCSzHashAlloc(0));
    EXPECT_EQ(KLIBCSzHashEnumKey(empty.get(), &list), 0);
    EXPECT_EQ(KLIBCSzHashEnumKey(nullptr, &list), -1);
    EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_INVALID_ARG);

    // A list that cannot grow.
    HashPtr many(KLIBCSzHashAlloc(0));
    // Pushing 200 keys into the fresh list needs growth, which is blocked, giving
    // KLIB_ERR_OUT_OF_MEMORY.
    for (int i = 0; i < 200; ++i) ASSERT_GE(set(many, ("key" + std::to_string(i)).c_str(), "v"), 0);
    KLIB_SZ_LIST *small = KLIBCSzListAlloc(0);
    fail_allocations_after(0);
    EXPECT_EQ(KLIBCSzHashEnumKey(many.get(), &small), -1);
    fail_allocations_after(-1);
    EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_OUT_OF_MEMORY);
    KLIBCSzListFree(small);
    KLIBCSzListFree(list);
}

TEST(SzHash, WriteToFile) {
    HashPtr h(KLIBCSzHashAlloc(0));
    ASSERT_GE(set(h, "b", "2"), 0);
    // Format specifiers inside a value are written out literally.
    ASSERT_GE(set(h, "a", "1 %s %d"), 0);  // values are data, never formats
    int rc = -2;
    // The format receives key then value. A null section omits the header, a null hash writes only
    // the header, and %% in the format prints a single %.
    EXPECT_EQ(write_section("ddns", h.get(), "\t%s=%s\n", &rc), "[ddns]\n\ta=1 %s %d\n\tb=2\n");
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(write_section(nullptr, h.get(), "%s=\"%s\"\n", &rc), "a=\"1 %s %d\"\nb=\"2\"\n");
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(write_section("only", nullptr, nullptr, &rc), "[only]\n");
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(write_section("s", h.get(), "%%%s=%s\n", &rc), "[s]\n%a=1 %s %d\n%b=2\n");
    EXPECT_EQ(rc, 0);

    // Formats that lack a part, or hold a conversion with no argument behind
    // it, are refused before anything is written.
    for (const char *bad : {"%s %s\n", "%s=%s", "=%s%s\n", "%s=%s%d\n", "%n%s=%s\n", "%s=%s %s\n"}) {
        // Each bad format must leave the file empty and return -1 with KLIB_ERR_INVALID_ARG.
        KLIBCErrorSet(0);
        EXPECT_EQ(write_section("x", h.get(), bad, &rc), "") << bad;
        EXPECT_EQ(rc, -1) << bad;
        EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_INVALID_ARG) << bad;
    }

    FILE *full = std::fopen("/dev/full", "w");
    ASSERT_NE(full, nullptr);
    // Unbuffered, so the first write to /dev/full fails inside the call rather than at fclose.
    // Both the pair writes and a lone header report KLIB_ERR_WRITE_FAILED.
    std::setvbuf(full, nullptr, _IONBF, 0);
    EXPECT_EQ(KLIBCSzHash2File(full, nullptr, h.get(), nullptr), -1);
    EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_WRITE_FAILED);
    EXPECT_EQ(KLIBCSzHash2File(full, "sec", nullptr, nullptr), -1);
    EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_WRITE_FAILED);
    std::fclose(full);
    // A null FILE is refused with KLIB_ERR_INVALID_ARG.
    EXPECT_EQ(KLIBCSzHash2File(nullptr, "sec", h.get(), nullptr), -1);
    EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_INVALID_ARG);
}

TEST(SzHash, BadArgumentsAndAbsentKeys) {
    HashPtr h(KLIBCSzHashAlloc(0));
    KLIB_SZ_HASH *raw = h.get();
    KLIB_SZ_HASH *nullHash = nullptr;
    struct Case {
        const char *what;
        KLIB_SZ_HASH **pHash;
        const char *key, *value;
    } sets[] = {
        {"null pointer", nullptr, "k", "v"},
        {"null hash", &nullHash, "k", "v"},
        {"null key", &raw, nullptr, "v"},
        {"null value", &raw, "k", nullptr},
    };
    for (const auto &c : sets) {
        KLIBCErrorSet(0);
        EXPECT_EQ(KLIBCSzHashSetValue(c.pHash, c.key, c.value), -1) << c.what;
        EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_INVALID_ARG) << c.what;
        // Each rejection is recorded under the name sz_hash_set_value, read back with
        // KLIBCErrorGetFile.
        EXPECT_STREQ(KLIBCErrorGetFile(), "sz_hash_set_value");
    }
    // No rejected call added an item.
    EXPECT_EQ(h->nItems, 0);

    KLIBCErrorSet(0);
    EXPECT_EQ(KLIBCSzHashGetValue(nullptr, "k"), nullptr);
    EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_INVALID_ARG);
    EXPECT_EQ(KLIBCSzHashGetValue(h.get(), nullptr), nullptr);
    EXPECT_EQ(KLIBCSzHashRemoveKey(nullptr, "k"), nullptr);
    EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_INVALID_ARG);
    // An absent key gives null with KLIB_ERR_NOT_FOUND, distinct from the KLIB_ERR_INVALID_ARG of
    // a null hash.
    EXPECT_EQ(KLIBCSzHashGetValue(h.get(), "k"), nullptr);
    EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_NOT_FOUND);
    EXPECT_EQ(KLIBCSzHashRemoveKey(h.get(), "k"), nullptr);
    EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_NOT_FOUND);
    // Zero slots or a negative string-area size yields no block.
    EXPECT_EQ(KLIBCSzHashBlockAlloc(0, 10), nullptr);
    EXPECT_EQ(KLIBCSzHashBlockAlloc(5, -1), nullptr);
    EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_INVALID_ARG);
    // Freeing null must be harmless.
    KLIBCSzHashFree(nullptr);
}

TEST(SzHash, OutOfMemoryLeavesTheOldBlockValid) {
    // Both allocators return null with KLIB_ERR_OUT_OF_MEMORY when the first allocation fails.
    fail_allocations_after(0);
    EXPECT_EQ(KLIBCSzHashAlloc(0), nullptr);
    EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_OUT_OF_MEMORY);
    EXPECT_EQ(KLIBCSzHashBlockAlloc(31, 10), nullptr);
    EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_OUT_OF_MEMORY);
    fail_allocations_after(-1);

    HashPtr h(KLIBCSzHashAlloc(0));
    // 24 keys leave 7 of 31 slots free, so a new key needs slot growth, and k1's 1000-byte value
    // needs string growth.
    for (int i = 0; i < 24; ++i) ASSERT_GE(set(h, ("k" + std::to_string(i)).c_str(), "v"), 0);
    KLIB_SZ_HASH *before = h.get();
    std::string big(1000, 'b');
    // Slot growth, string growth, and a longer replacement that must grow.
    struct Case {
        const char *key;
        const char *value;
    } cases[] = {{"new", "v"}, {"k1", big.c_str()}};
    for (const auto &c : cases) {
        fail_allocations_after(0);
        EXPECT_EQ(set(h, c.key, c.value), -1) << c.key;
        fail_allocations_after(-1);
        EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_OUT_OF_MEMORY);
        EXPECT_STREQ(KLIBCErrorGetFile(), "sz_hash_set_value");
        // After either failure the same block stays in place with all 24 keys readable.
        ASSERT_EQ(h.get(), before);
        EXPECT_EQ(h->nItems, 24);
        for (int i = 0; i < 24; ++i) EXPECT_EQ(get(h, ("k" + std::to_string(i)).c_str()), "v");
    }
    // With allocation allowed again, a new key with a large value succeeds.
    EXPECT_GE(set(h, "new", big.c_str()), 0);
    EXPECT_EQ(get(h, "new"), big);
}

TEST(SzHash, TinyBlocksStillFindASlot) {
    // Three slots, two live keys and a tombstone that is the next key's home:
    // a quarter is free, so nothing grows, yet the probe finds no slot.
    HashPtr h(KLIBCSzHashBlockAlloc(3, 64));
    // "a", "b" and "c" give 97, 98 and 99 mod 3, which are 1, 2 and 0.
    ASSERT_EQ(set(h, "a", "1"), 1);  // 97 % 3
    ASSERT_EQ(set(h, "b", "2"), 2);
    ASSERT_EQ(set(h, "c", "3"), 0);
    ASSERT_NE(KLIBCSzHashRemoveKey(h.get(), "a"), nullptr);
    // Slots 0 and 2 stay live and the block keeps 3 slots with 3 items, so "g" must have gone into
    // its own home tombstone at 1.
    ASSERT_GE(set(h, "g", "7"), 0);  // 103 % 3 == 1
    EXPECT_EQ(h->nBuckets, 3);
    EXPECT_EQ(h->nItems, 3);
    EXPECT_EQ(get(h, "g"), "7");
    EXPECT_EQ(get(h, "b"), "2");
    EXPECT_EQ(get(h, "c"), "3");

    // One slot still grows.
    HashPtr one(KLIBCSzHashBlockAlloc(1, 16));
    // With its one slot full none is free, and 4 x 0 < 1 forces growth on the next new key.
    ASSERT_EQ(set(one, "a", "1"), 0);
    ASSERT_GE(set(one, "b", "2"), 0);
    EXPECT_GT(one->nBuckets, 1);
    EXPECT_EQ(get(one, "a"), "1");
    EXPECT_EQ(get(one, "b"), "2");
}

// An independent model of the table: slot states, the probing rule, the
// growth rule and the string-area accounting.
namespace {

// dead stands for a tombstone: it has no key, yet searches pass it.
struct ModelSlot {
    enum State { empty, live, dead } state = empty;
    std::string key, value;
};

struct Model {
    // Starts like KLIBCSzHashAlloc(0): 31 slots and a 512-byte area.
    std::vector<ModelSlot> slots = std::vector<ModelSlot>(31);
    std::int64_t strArea = 512, strFree = 512;
    int items = 0;

    int n() const { return static_cast<int>(slots.size()); }

    // Probes from the home slot, passing tombstones and other keys, and stops at the first empty
    // slot. Returns -1 when the key is absent, after an empty slot or a full circle.
    int find(const std::string &key) const {
        int h = home_slot(key, n());
        for (int k = 0; k < n(); ++k) {
            const ModelSlot &s = slots[static_cast<std::size_t>((h + k) % n())];
            if (s.state == ModelSlot::live && s.key == key) return (h + k) % n();
            if (s.state == ModelSlot::empty) return -1;
        }
        return -1;
    }

    // Picks the slot a set will use: the home slot only when it is empty or already holds this
    // key. Otherwise it returns the key's own live slot further on, or else the first non-live
    // slot after home, scanning until an empty slot. Returns -1 when every other slot is live.
    int choose(const std::string &key) const {
        int h = home_slot(key, n());
        const ModelSlot &hs = slots[static_cast<std::size_t>(h)];
        if (hs.state == ModelSlot::empty || (hs.state == ModelSlot::live && hs.key == key)) return h;
        int first = -1;
        for (int k = 1; k < n(); ++k) {
            int i = (h + k) % n();
            const ModelSlot &s = slots[static_cast<std::size_t>(i)];
            if (s.state == ModelSlot::live) {
                if (s.key == key) return i;
                continue;
            }
            if (first < 0) first = i;
            if (s.state == ModelSlot::empty) break;
        }
        return first;
    }

    // Each new pair charges key + value + two NULs to the string area.
    void store(int i, const std::string &key, const std::string &value) {
        slots[static_cast<std::size_t>(i)] = {ModelSlot::live, key, value};
        strFree -= static_cast<std::int64_t>(key.size() + value.size() + 2);
        ++items;
    }

    // Mirrors the growth rule: more slots when fewer than a quarter are free, and a larger area
    // when the need reaches the free bytes. Either one rebuilds the table.
    void grow(std::int64_t needed) {
        int freeSlots = n() - items;
        bool moreSlots = 4 * freeSlots < n();
        bool moreStr = needed >= strFree;
        if (!moreSlots && !moreStr) return;
        std::int64_t area = strArea;
        // Needed bytes + old area + free slots x average pair size, the average being the needed
        // bytes when there are no items.
        if (moreStr) area = needed + strArea + freeSlots * (items ? strArea / items : needed);
        Model m;
        // The new slot count is 4n - 5; the string area is sized separately.
        m.slots.assign(static_cast<std::size_t>(moreSlots ? 4 * n() - 5 : n()), ModelSlot{});
        m.strArea = m.strFree = area;
        // Live pairs are reinserted in old slot order and tombstones dropped, charging fresh
        // bytes, so a rebuilt area holds only live strings.
        for (const ModelSlot &s : slots)
            if (s.state == ModelSlot::live) m.store(m.choose(s.key), s.key, s.value);
        *this = m;
    }

    int set(const std::string &key, const std::string &value) {
        int i = find(key);
        if (i >= 0) {
            ModelSlot &s = slots[static_cast<std::size_t>(i)];
            // A value no longer than the old one is replaced with no charge.
            if (value.size() <= s.value.size()) {
                s.value = value;
                return i;
            }
            // A longer value needs its length plus NUL. find is redone because grow may have
            // rebuilt the slots.
            grow(static_cast<std::int64_t>(value.size()) + 1);
            i = find(key);
            slots[static_cast<std::size_t>(i)].value = value;
            strFree -= static_cast<std::int64_t>(value.size()) + 1;
            return i;
        }
        // A new pair may grow the table before its slot is chosen.
        grow(static_cast<std::int64_t>(key.size() + value.size()) + 2);
        i = choose(key);
        store(i, key, value);
        return i;
    }

    bool remove(const std::string &key) {
        int i = find(key);
        if (i < 0) return false;
        // The slot becomes a tombstone, and its bytes stay charged until a rebuild or clear.
        slots[static_cast<std::size_t>(i)].state = ModelSlot::dead;
        --items;
        return true;
    }

    void clear() {
        for (ModelSlot &s : slots)
            if (s.state == ModelSlot::live) s.state = ModelSlot::dead;
        items = 0;
        // Clear rewinds the whole area but keeps the slot count.
        strFree = strArea;
    }
};

::testing::AssertionResult same_table(const KLIB_SZ_HASH *h, const Model &m) {
    // Compares slot count, item count, string-area size and free bytes, then each slot's state,
    // key and value.
    if (h->nBuckets != m.n()) return ::testing::AssertionFailure() << "slots " << h->nBuckets << " vs " << m.n();
    if (h->nItems != m.items) return ::testing::AssertionFailure() << "items";
    if (h->cbStrArea != m.strArea || h->cbFree != m.strFree)
        return ::testing::AssertionFailure() << "string area " << h->cbStrArea << "/" << h->cbFree << " vs "
                                             << m.strArea << "/" << m.strFree;
    for (int i = 0; i < m.n(); ++i) {
        const KLIB_SZ_HASH_SLOT &s = h->slots[i];
        const ModelSlot &ms = m.slots[static_cast<std::size_t>(i)];
        // Empty means no key and no value, a tombstone a null key with a value, and a live slot
        // matching key and value text.
        bool ok = ms.state == ModelSlot::empty  ? !s.key && !s.value
                  : ms.state == ModelSlot::dead ? !s.key && s.value
                                                : s.key && ms.key == s.key && ms.value == s.value;
        if (!ok) return ::testing::AssertionFailure() << "slot " << i << " differs (model key " << ms.key << ")";
    }
    return ::testing::AssertionSuccess();
}

}  // namespace

TEST(SzHash, RandomOperationsAgreeWithAMapAndTheSlotModel) {
    // A fixed seed makes the sequence reproducible.
    std::mt19937 rng(20240607);
    // A small key pool so that keys collide, come back after removal and
    // replace values both shorter and longer.
    std::vector<std::string> keys;
    // 300 keys of 0 to 8 printable characters, the empty key included, drawn from 90 characters so
    // that home slots collide and keys repeat.
    for (int i = 0; i < 300; ++i) {
        std::string k;
        int len = static_cast<int>(rng() % 9);
        for (int j = 0; j < len; ++j) k += static_cast<char>('!' + rng() % 90);
        keys.push_back(k);
    }
    HashPtr h(KLIBCSzHashAlloc(0));
    Model model;
    std::map<std::string, std::string> ref;
    for (int op = 0; op < 6000; ++op) {
        const std::string &key = keys[rng() % keys.size()];
        // About 55% sets, 25% removals, 19% lookups and 1% clears.
        unsigned what = rng() % 100;
        if (what < 55) {
            // Value lengths up to 47 with a letter that changes per operation, so replacements
            // come out both shorter and longer.
            std::string value(rng() % 48, static_cast<char>('a' + op % 26));
            int got = set(h, key.c_str(), value.c_str());
            ASSERT_EQ(got, model.set(key, value)) << "op " << op;
            ref[key] = value;
        } else if (what < 80) {
            const char *old = KLIBCSzHashRemoveKey(h.get(), key.c_str());
            auto it = ref.find(key);
            ASSERT_EQ(old != nullptr, it != ref.end()) << "op " << op;
            if (old) {
                EXPECT_EQ(old, it->second);
                ref.erase(it);
            }
            model.remove(key);
        } else if (what < 99) {
            auto it = ref.find(key);
            ASSERT_EQ(get(h, key.c_str()), it == ref.end() ? "<null>" : it->second) << "op " << op;
        } else {
            ASSERT_EQ(KLIBCSzHashClear(h.get()), 0);
            model.clear();
            ref.clear();
        }
        // After every operation the real table must match the model slot for slot.
        ASSERT_TRUE(same_table(h.get(), model)) << "op " << op;
    }
    // The run must have grown the slot array past 31, and the live key count must match the map.
    EXPECT_GT(h->nBuckets, 31);
    EXPECT_EQ(KLIBCSzHashEnumKey(h.get(), nullptr), static_cast<int>(ref.size()));
}
