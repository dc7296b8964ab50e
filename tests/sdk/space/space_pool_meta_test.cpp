// The pool store on a plain file standing for <vg>/kest_vg_reserved_area.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <functional>

#include "space_fixture.hpp"

using kest::testing::read_file;
using kest::testing::TempDir;
using kest::testing::write_file;

namespace {

using kest::space_test::be;

// Builds the store's bytes through the shared fixture: a header with the magic, the version and
// the live-record count, then the records as given. A test can therefore place deleted slots, and
// records that lie past the count. Only the bad-magic case passes a magic of its own.
std::string store(std::uint32_t version, std::uint32_t count,
                  std::initializer_list<std::pair<std::string, std::string>> records,
                  const std::string &magic = KEST_POOL_META_MAGIC) {
    return kest::space_test::pool_store(version, count, records, magic);
}

// Uses a temporary directory as the volume group and writes the store at <dir>/KEST_POOL_META_LV,
// so every library call below that is handed vg() finds this file.
struct Store {
    TempDir dir;
    std::string path = dir / KEST_POOL_META_LV;
    explicit Store(const std::string &bytes) { write_file(path, bytes); }
    const char *vg() const { return dir.path().c_str(); }
    // Opens, adds and closes on each call, so a later read_file sees exactly what the add wrote.
    // The value -100 marks a failed open, so it cannot pass for add's own -1.
    int add(const char *k, const char *v) {
        POOL_META m{};
        POOL_META_OPERATORS ops{};
        if (KESTSpacePoolMetaOpen(vg(), O_RDWR, &m, &ops) != 0) return -100;
        const int rc = ops.add(&m, k, v);
        KESTSpacePoolMetaClose(&m);
        return rc;
    }
    // The buffer starts as "untouched", and a found record (return 1) gives back its value. Any
    // other return comes back as its number, so "0" means not found and "-1" an error.
    std::string get(const char *k) {
        char out[64] = "untouched";
        const POOL_META_PAIR pair{k, nullptr};
        const int rc = KESTSpacePoolMetaGet(vg(), &pair, out, sizeof out);
        return rc == 1 ? out : std::to_string(rc);
    }
};

}  // namespace

// The header count of 2 limits the scan to two live records, A and B, and skips the deleted slot
// between them, so C at slot 3 is never read. Adding D takes deleted slot 1 and raises the count
// to 3: A, D and B are then live, and C still lies beyond them.
TEST(SpacePoolMeta, ScanStopsAfterTheLiveCount) {
    Store s(store(1, 2, {{"A", "a"}, {KEST_POOL_META_DELETED, "old"}, {"B", "b"}, {"C", "c"}}));
    EXPECT_EQ(s.get("B"), "b");
    EXPECT_EQ(s.get("C"), "0") << "C lies past the second live record";
    ASSERT_EQ(s.add("D", "d"), 0);
    EXPECT_EQ(read_file(s.path), store(1, 3, {{"A", "a"}, {"D", "d"}, {"B", "b"}, {"C", "c"}}))
        << "into the free slot, count raised";
    EXPECT_EQ(s.get("D"), "d");
    EXPECT_EQ(s.get("C"), "0");
}

// A duplicate add returns -1 with KLIB_ERR_EXISTS and leaves the file byte for byte as written.
TEST(SpacePoolMeta, DuplicateAddLeavesTheStoreAlone) {
    // The second case has its key after the free slot: stopping at the first
    // free slot would have stored it twice.
    for (const std::string &bytes :
         {store(1, 2, {{"A", "a"}, {"B", "b"}}), store(1, 1, {{KEST_POOL_META_DELETED, "x"}, {"B", "b"}})}) {
        Store s(bytes);
        EXPECT_EQ(s.add("B", "other"), -1);
        EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_EXISTS);
        EXPECT_EQ(read_file(s.path), bytes);
    }
}

TEST(SpacePoolMeta, DeleteUpdateKeyAndEnum) {
    Store s(store(1, 1, {{"iscsi_0", "iqn.a"}}));
    POOL_META m{};
    POOL_META_OPERATORS ops{};
    ASSERT_EQ(KESTSpacePoolMetaOpen(s.vg(), O_RDWR, &m, &ops), 0);
    // update answers 1 when the key was present and its value was rewritten, and 0 for an absent
    // key, which it does not add.
    EXPECT_EQ(ops.update(&m, "iscsi_0", "iqn.b"), 1);
    EXPECT_EQ(ops.update(&m, "iscsi_9", "x"), 0);
    char key[32] = {};
    // keyGet looks up by value, so after the update "iqn.b" leads back to iscsi_0.
    EXPECT_EQ(ops.keyGet(&m, "iqn.b", key, sizeof key), 1);
    EXPECT_STREQ(key, "iscsi_0");
    KESTSpacePoolMetaClose(&m);
    // Close leaves fd at -1, the same mark a failed open leaves.
    EXPECT_EQ(m.fd, -1);

    // Deleting a key the store lacks still returns 0. Deleting iscsi_0 overwrites its key with
    // KEST_POOL_META_DELETED, keeps the value bytes, and drops the count from 1 to 0.
    EXPECT_EQ(KESTSpacePoolMetaDelete(s.vg(), "absent"), 0);
    EXPECT_EQ(KESTSpacePoolMetaDelete(s.vg(), "iscsi_0"), 0);
    EXPECT_EQ(read_file(s.path), store(1, 0, {{KEST_POOL_META_DELETED, "iqn.b"}}));
    // With no live records left, the add goes into slot 0 again and the count returns to 1.
    ASSERT_EQ(s.add("volume_1", "films"), 0);
    EXPECT_EQ(read_file(s.path), store(1, 1, {{"volume_1", "films"}})) << "record 0 again";

    KLIB_SZ_HASH *h = KLIBCSzHashAlloc(512);
    // Enum takes the address of a hash the caller allocated and fills it with the live keys and
    // values.
    ASSERT_EQ(KESTSpacePoolMetaEnum(s.vg(), &h), 0);
    EXPECT_STREQ(KLIBCSzHashGetValue(h, "volume_1"), "films");
    KLIBCSzHashFree(h);
}

// While the store is open, each null argument and the zero-sized output must fail with -1 and
// KLIB_ERR_INVALID_ARG. Afterwards the file still holds only A.
TEST(SpacePoolMeta, NullArgumentsOfAnOpenStoreSayWhy) {
    Store s(store(1, 1, {{"A", "a"}}));
    POOL_META m{};
    POOL_META_OPERATORS ops{};
    ASSERT_EQ(KESTSpacePoolMetaOpen(s.vg(), O_RDWR, &m, &ops), 0);
    char out[8];
    KLIB_SZ_HASH *none = nullptr;
    const struct {
        const char *what;
        std::function<int()> call;
    } cases[] = {
        {"add without key", [&] { return ops.add(&m, nullptr, "v"); }},
        {"add without value", [&] { return ops.add(&m, "k", nullptr); }},
        {"get without key", [&] { return ops.get(&m, nullptr, out, sizeof out); }},
        {"get into nothing", [&] { return ops.get(&m, "A", out, 0); }},
        {"key of no value", [&] { return ops.keyGet(&m, nullptr, out, sizeof out); }},
        {"update without value", [&] { return ops.update(&m, "A", nullptr); }},
        {"delete without key", [&] { return ops.del(&m, nullptr); }},
        {"enum into no hash", [&] { return ops.enumerate(&m, &none); }},
    };
    for (const auto &c : cases) {
        // No call sets this value, so a call that returns -1 without setting the error is caught.
        KLIBCErrorSet(0x7F00);
        EXPECT_EQ(c.call(), -1) << c.what;
        EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_INVALID_ARG) << c.what;
    }
    KESTSpacePoolMetaClose(&m);
    EXPECT_EQ(read_file(s.path), store(1, 1, {{"A", "a"}}));
}

// Open must refuse version 2 (written as a 4-byte big-endian field at byte 64), another magic, and
// a header cut to 70 bytes. Each refusal returns -1 and leaves fd at -1.
TEST(SpacePoolMeta, OnlyVersionOneWithItsMagicOpens) {
    struct {
        const char *name;
        std::string bytes;
    } cases[] = {
        {"version 2", store(1, 0, {}).replace(64, 4, be(2))},
        {"bad magic", store(1, 0, {}, "KESTRAVA_POOL_META")},
        {"short header", store(1, 0, {}).substr(0, 70)},
    };
    for (const auto &c : cases) {
        Store s(c.bytes);
        POOL_META m{};
        POOL_META_OPERATORS ops{};
        EXPECT_EQ(KESTSpacePoolMetaOpen(s.vg(), O_RDONLY, &m, &ops), -1) << c.name;
        EXPECT_EQ(m.fd, -1) << c.name;
    }
    // The header claims three records while the file holds one. A lookup of an absent key then
    // runs past the records and get returns -1, not the 0 of a plain miss.
    Store cut(store(1, 3, {{"A", "a"}}));
    EXPECT_EQ(cut.get("Z"), "-1") << "a record the store does not have";
}

// LvNameParse turns a logical volume name into a space type and reference. "lv" copies the block's
// own type and reference, and volume_3 becomes /volume3. iscsi_3 takes its reference from the
// store, while iscsi_4, absent there, gets an empty one; both return 0. The store's own LV returns
// 0 but leaves both outputs as preset, and any other name, such as swap, returns -1 with them
// untouched.
TEST(SpacePoolMeta, LvNamesStandForSpaces) {
    Store s(store(1, 1, {{"iscsi_3", "iqn.three"}}));
    KEST_BLOCK *block = KESTSpaceBlockAlloc();
    block->type = KEST_SPACE_TYPE_ISCSI;
    kest::space_test::put(block->szReference, "iqn.lv");
    struct {
        const char *name;
        int rc, type;
        const char *ref;
    } cases[] = {
        {"lv", 0, KEST_SPACE_TYPE_ISCSI, "iqn.lv"},     {"volume_3", 0, KEST_SPACE_TYPE_VOLUME, "/volume3"},
        {"iscsi_3", 0, KEST_SPACE_TYPE_ISCSI, "iqn.three"}, {"iscsi_4", 0, KEST_SPACE_TYPE_ISCSI, ""},
        {KEST_POOL_META_LV, 0, -7, "untouched"},        {"swap", -1, -7, "untouched"},
    };
    for (const auto &c : cases) {
        LVM_LV_INFO lv{};
        kest::space_test::put(lv.szName, c.name);
        const SPACE_POOL_LV which{block, &lv, s.vg()};
        char ref[64] = "untouched";
        int type = -7;
        EXPECT_EQ(KESTSpacePoolLvNameParse(&which, ref, sizeof ref, &type), c.rc) << c.name;
        EXPECT_EQ(type, c.type) << c.name;
        EXPECT_STREQ(ref, c.ref) << c.name;
    }
    KESTSpaceBlockFree(block);

    // LvNameGet goes the other way: /volume12 gives volume_12 with no store at all. With a store,
    // a reference it already holds keeps its stored key (iscsi_3) over the proposed name, and an
    // unknown reference takes the proposed iscsi_9.
    char name[64] = {};
    const SPACE_POOL_LV_NAME vol{"/volume12", nullptr, nullptr};
    EXPECT_EQ(KESTSpacePoolLvNameGet(&vol, name, sizeof name), 0);
    EXPECT_STREQ(name, "volume_12");
    const SPACE_POOL_LV_NAME known{"iqn.three", s.vg(), "iscsi_9"};
    EXPECT_EQ(KESTSpacePoolLvNameGet(&known, name, sizeof name), 0);
    EXPECT_STREQ(name, "iscsi_3");
    const SPACE_POOL_LV_NAME proposed{"iqn.new", s.vg(), "iscsi_9"};
    EXPECT_EQ(KESTSpacePoolLvNameGet(&proposed, name, sizeof name), 0);
    EXPECT_STREQ(name, "iscsi_9");
}
