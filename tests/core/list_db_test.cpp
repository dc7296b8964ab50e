// String lists stored in and read back from a database.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core_fixture.hpp"
#include "internal.h"
#include "kestcore.h"
#include "kestcoreptr.hpp"
#include "testsupport.hpp"
#include "owners.hpp"

using kest::core::test::fail_allocations_after;
using kest::testing::TempDir;

namespace {

using kest::ListPtr;

// Reads every slot up to nItem through KLIBCSzListGet; a hole left by an insertion past the end
// reads back as an empty string, as the expected vectors below show.
std::vector<std::string> items(const KLIB_SZ_LIST *l) {
    std::vector<std::string> v;
    for (int i = 0; i < l->nItem; ++i) v.emplace_back(KLIBCSzListGet(l, i));
    return v;
}

// Each test gets a fresh database file in its own temporary directory and the same seven-slot
// list.
class ListDb : public kest::core::test::CoreTest {
protected:
    TempDir dir;
    KLIB_BDB *db = nullptr;
    ListPtr list;

    void SetUp() override {
        CoreTest::SetUp();
        // O_CREAT makes the database file on first open; a null handle stops the test in SetUp.
        db = KLIBCBdbOpen((dir / "share.db").c_str(), O_RDWR | O_CREAT, 0);
        ASSERT_NE(db, nullptr);
        KLIB_SZ_LIST *l = KLIBCSzListAlloc(0);
        // Pushing "" stores a real empty item at slot 1, unlike the holes the insertion below
        // leaves at slots 4 and 5.
        for (const char *s : {"admin", "", "guest", "users"}) KLIBCSzListPush(&l, s);
        // A hole, as an insertion past the end leaves.
        KLIBCSzListInsert(&l, 6, "last");
        // Ownership passes to ListPtr only after every push and insert, because those calls take
        // &l and may replace the list.
        list.reset(l);
    }
    void TearDown() override {
        CoreTest::TearDown();
        KLIBCBdbClose(db);
    }

    // The stored value of a key exactly as given (length included).
    std::string stored(const std::string &key) {
        void *buf = nullptr;
        size_t cb = 0;
        // A nonzero return is read as "no such key", so the sentinel "<absent>" stands for a key
        // that is not stored.
        if (KLIBCBdbGet(db, key.data(), key.size(), &buf, &cb) != 0) return "<absent>";
        std::string v(static_cast<char *>(buf), cb);
        // The value buffer comes from the database layer and goes back through KLIBCBdbFree once
        // it has been copied into v.
        KLIBCBdbFree(buf);
        return v;
    }
};

}  // namespace

TEST_F(ListDb, PackedListIsStoredUnderItsUpperCasedNameAndReadsBack) {
    ASSERT_EQ(KLIBCListDBSet(db, "Public", list.get()), 0);
    // '#', the upper-cased name and its NUL: 8 bytes.
    const std::string value = stored(std::string("#PUBLIC\0", 8));
    ASSERT_NE(value, "<absent>");
    // Without the trailing NUL the key does not match, because lookups use the exact byte length.
    EXPECT_EQ(stored(std::string("#PUBLIC", 7)), "<absent>");

    // Byte for byte the packed form, which gives the list back.
    void *packed = KLIBCListDBPack(list.get(), list->cbSize);
    ASSERT_NE(packed, nullptr);
    // The first four bytes of the packed form hold its total length, read in host byte order, so
    // the comparison covers exactly the packed bytes.
    uint32_t len;
    std::memcpy(&len, packed, 4);
    EXPECT_EQ(value, std::string(static_cast<char *>(packed), len));
    std::free(packed);
    ListPtr back(KLIBCListDBUnpack(value.data(), static_cast<int>(value.size())));
    ASSERT_TRUE(back);
    EXPECT_EQ(items(back.get()), items(list.get()));
    // Slots 4 and 5, skipped by the insertion at index 6, come back as empty strings.
    EXPECT_EQ(items(back.get()), (std::vector<std::string>{"admin", "", "guest", "users", "", "", "last"}));
}

TEST_F(ListDb, StoreWithoutUniqueHasNoMarkerPrefix) {
    // With the last argument 0 the key is the upper-cased name and its NUL, 7 bytes for "PUBLIC",
    // with no '#' in front.
    ASSERT_EQ(KLIBCListDBStore(db, "public", list.get(), 0), 0);
    EXPECT_NE(stored(std::string("PUBLIC\0", 7)), "<absent>");
    EXPECT_EQ(stored(std::string("#PUBLIC\0", 8)), "<absent>");
    // Stored again, the value is replaced.
    KLIB_SZ_LIST *raw = list.release();
    KLIBCSzListPush(&raw, "more");
    list.reset(raw);
    // "PUBLIC" and "public" upper-case to the same key, so this store overwrites the first one.
    ASSERT_EQ(KLIBCListDBStore(db, "PUBLIC", list.get(), 0), 0);
    const std::string value = stored(std::string("PUBLIC\0", 7));
    ListPtr back(KLIBCListDBUnpack(value.data(), static_cast<int>(value.size())));
    ASSERT_TRUE(back);
    EXPECT_EQ(items(back.get()).back(), "more");
}

TEST_F(ListDb, KeyLengthFollowsTheUpperCasedName) {
    // U+FB00 (3 bytes) upper-cases to "FF" (2 bytes); "ŉ" (2 bytes) to "ʼN"
    // (3 bytes). The key is the upper-cased text and its NUL either way.
    ASSERT_EQ(KLIBCListDBSet(db, "\xef\xac\x80", list.get()), 0);
    EXPECT_NE(stored(std::string("#FF\0", 4)), "<absent>");
    ASSERT_EQ(KLIBCListDBSet(db, "\xc5\x89", list.get()), 0);
    EXPECT_NE(stored(std::string("#\xca\xbcN\0", 5)), "<absent>");
}

TEST_F(ListDb, Failures) {
    // Each rejected call returns -1 and leaves its reason in KLIBCErrorGet: null database, null
    // name, null list, a name that is not valid UTF-8, and a failed allocation.
    EXPECT_EQ(KLIBCListDBSet(nullptr, "n", list.get()), -1);
    EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_INVALID_ARG);
    EXPECT_EQ(KLIBCListDBSet(db, nullptr, list.get()), -1);
    EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_INVALID_ARG);
    EXPECT_EQ(KLIBCListDBStore(db, "n", nullptr, 1), -1);
    EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_INVALID_ARG);
    EXPECT_EQ(KLIBCListDBSet(db, "bad\xff", list.get()), -1);
    EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_UNICODE);
    // fail_allocations_after(0) makes the next allocation fail; -1 turns that off again before the
    // check below.
    fail_allocations_after(0);
    EXPECT_EQ(KLIBCListDBSet(db, "n", list.get()), -1);
    EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_OUT_OF_MEMORY);
    fail_allocations_after(-1);
    // The failed store left no key behind.
    EXPECT_EQ(stored(std::string("#N\0", 3)), "<absent>");
}
