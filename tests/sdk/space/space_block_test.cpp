// The metadata block's byte forms: every version read, the version-4 block
// written byte for byte, and damaged blocks refused.
#include <gtest/gtest.h>

#include <memory>

#include "kestcore.h"
#include "space/space_internal.h"
#include "space_fixture.hpp"

namespace sp = kest::sdk::space;

namespace {

// Frees through KESTSpaceBlockFree even when a failed ASSERT returns early.
struct BlockFree {
    void operator()(KEST_BLOCK *b) const { KESTSpaceBlockFree(b); }
};
using Block = std::unique_ptr<KEST_BLOCK, BlockFree>;

using kest::space_test::Image;

// Passes the exact byte length, so embedded NULs and trailing padding count toward what the
// decoder sees.
sp::BlockRead decode(const std::string &bytes, KEST_BLOCK *b) {
    return sp::block_decode(reinterpret_cast<const std::uint8_t *>(bytes.data()), bytes.size(), b);
}

// Version-1 layout: magic in 64 bytes, version, type, a 256-byte reference, then hasVG, a 128-byte
// VG path, a 256-byte VG UUID and the PV count. It has no reuse id, description or UUID list. The
// flag switches the 32-bit words' byte order, and the test expects the same fields either way.
Image v1(bool little) {
    Image i;
    i.str(KEST_BLOCK_MAGIC, 64).u32(1, little).u32(2, little).str("iqn.t1", 256).u32(1, little);
    i.str("/dev/vg3", 128).str("VG-UUID", 256).u32(2, little);
    return i;
}

}  // namespace

TEST(SpaceBlockBytes, VersionFourIsWrittenAtItsOffsets) {
    Block b(KESTSpaceBlockAlloc());
    b->type = KEST_SPACE_TYPE_POOL;
    kest::space_test::put(b->szReference, "@storage_pool");
    kest::space_test::put(b->szReuseSpaceId, "reuse-7");
    kest::space_test::put(b->szDescription, "media pool");
    b->extraWord = 0xA1B2C3D4;
    b->hasVG = 1;
    kest::space_test::put(b->szVGPath, "/dev/vg2");
    kest::space_test::put(b->szVGUUID, "VG-UUID-2");
    b->designedPVCount = 2;
    KLIBCSzListPush(&b->pRaidUUIDs, "aaaa:bbbb");
    KLIBCSzListPush(&b->pRaidUUIDs, std::string(80, 'u').c_str());
    std::string bytes;
    ASSERT_TRUE(sp::block_encode(b.get(), &bytes));
    Image want;
    want.str(KEST_BLOCK_MAGIC, 64).u32(4).u32(4).str("@storage_pool", 256).str("reuse-7", 128);
    // After the VG UUID come designedPVCount (2) and then the UUID count (2).
    want.str("media pool", 512).u32(0xA1B2C3D4).u32(1).str("/dev/vg2", 128).str("VG-UUID-2", 256).u32(2).u32(2);
    want.str("aaaa:bbbb", 64).str(std::string(63, 'u'), 64);
    EXPECT_EQ(bytes, want.bytes);
    // 64+4+4+256+128+512+4+4+128+256+4+4 = 1368, the start of the first UUID slot.
    EXPECT_EQ(bytes.substr(1368, 9), "aaaa:bbbb");

    Block back(KESTSpaceBlockAlloc());
    ASSERT_EQ(decode(bytes, back.get()), sp::BlockRead::kBlock);
    EXPECT_EQ(back->version, 4u);
    EXPECT_STREQ(back->szDescription, "media pool");
    EXPECT_EQ(back->extraWord, 0xA1B2C3D4u);
    ASSERT_EQ(back->pRaidUUIDs->nItem, 2);
    EXPECT_EQ(std::string(back->pRaidUUIDs->items[1]), std::string(63, 'u'));
}

TEST(SpaceBlockBytes, AResetBlockStillWritesItsMagic) {
    // A fresh block has an empty magic field; written as it is, the disk
    // would read back as holding no block.
    Block b(KESTSpaceBlockAlloc());
    KESTSpaceBlockReset(b.get());
    b->type = KEST_SPACE_TYPE_VOLUME;
    kest::space_test::put(b->szReference, "/volume1");
    std::string bytes;
    ASSERT_TRUE(sp::block_encode(b.get(), &bytes));
    EXPECT_EQ(bytes.substr(0, 21), std::string(KEST_BLOCK_MAGIC) + '\0');
    Block back(KESTSpaceBlockAlloc());
    EXPECT_EQ(decode(bytes, back.get()), sp::BlockRead::kBlock);
}

TEST(SpaceBlockBytes, OlderVersionsReadInTheirOwnLayouts) {
    for (bool little : {false, true}) {
        Block b(KESTSpaceBlockAlloc());
        ASSERT_EQ(decode(v1(little).bytes, b.get()), sp::BlockRead::kBlock) << little;
        EXPECT_EQ(b->version, 1u);
        EXPECT_EQ(b->type, 2u);
        EXPECT_STREQ(b->szReference, "iqn.t1");
        EXPECT_EQ(b->hasVG, 1u);
        EXPECT_STREQ(b->szVGUUID, "VG-UUID");
        EXPECT_EQ(b->designedPVCount, 2u) << little;
        // Version 1 has no UUID list, so the decoded list is empty.
        EXPECT_EQ(b->pRaidUUIDs->nItem, 0);
    }
    Image v2;
    v2.str(KEST_BLOCK_MAGIC, 64).u32(2).u32(1).str("/volume4", 256).u32(0).str("", 128).str("", 256).u32(0);
    v2.u32(1).str("md-uuid", 64);
    Image v3;
    v3.str(KEST_BLOCK_MAGIC, 64).u32(3).u32(16).str("", 256).u32(77).u32(0).str("", 128).str("", 256).u32(0);
    v3.u32(2).str("one", 64).str("two", 64);
    Block b(KESTSpaceBlockAlloc());
    ASSERT_EQ(decode(v2.bytes, b.get()), sp::BlockRead::kBlock);
    EXPECT_STREQ(b->szReference, "/volume4");
    ASSERT_EQ(b->pRaidUUIDs->nItem, 1);
    EXPECT_STREQ(b->pRaidUUIDs->items[0], "md-uuid");
    // Written back it becomes version 4, with empty reuse id and description.
    kest::space_test::put(b->szReuseSpaceId, "");
    std::string bytes;
    ASSERT_TRUE(sp::block_encode(b.get(), &bytes));
    Block again(KESTSpaceBlockAlloc());
    ASSERT_EQ(decode(bytes, again.get()), sp::BlockRead::kBlock);
    EXPECT_EQ(again->version, 4u);
    EXPECT_STREQ(again->szReference, "/volume4");
    EXPECT_STREQ(again->szDescription, "");
    EXPECT_STREQ(again->pRaidUUIDs->items[0], "md-uuid");

    ASSERT_EQ(decode(v3.bytes, b.get()), sp::BlockRead::kBlock);
    EXPECT_EQ(b->type, 16u);
    EXPECT_EQ(b->extraWord, 77u);
    ASSERT_EQ(b->pRaidUUIDs->nItem, 2) << "the decode starts from an empty list";
    EXPECT_STREQ(b->pRaidUUIDs->items[1], "two");
}

TEST(SpaceBlockBytes, DamagedAndAbsentBlocks) {
    Image ver0, ver9, nomagic, short_lvm, big_count, full_width;
    // These images end right after the version word. Version 0 decodes as no block, and 9 as a bad
    // version.
    ver0.str(KEST_BLOCK_MAGIC, 64).u32(0);
    ver9.str(KEST_BLOCK_MAGIC, 64).u32(9);
    // A 21st character 'X' where the NUL should be makes this a different magic, read as no block.
    nomagic.str("KESTRAVA_SUPER_BLOCKX", 64).u32(4);
    // hasVG is 1 but the bytes stop before the VG path, giving kShortLvm.
    short_lvm.str(KEST_BLOCK_MAGIC, 64).u32(4).u32(1).str("r", 256).str("", 128).str("", 512).u32(0).u32(1);
    // 1002 UUIDs end inside 64 KiB; 1003 would end past it.
    big_count = short_lvm;
    // The fixed part is 1368 bytes. 1368+1002*64 = 65496 fits in 65536, but 1368+1003*64 = 65560
    // does not. The 80000-byte buffer would hold all slots, so the refusal comes from the 64 KiB
    // bound, not the buffer end.
    big_count.str("", 128).str("", 256).u32(0).u32(1003);
    big_count.bytes.resize(80000, 'x');
    // Reference, reuse id and description fill their widths with no terminator.
    full_width.str(KEST_BLOCK_MAGIC, 64).u32(4).u32(1).str(std::string(256, 'R'), 256);
    full_width.str(std::string(128, 'I'), 128).str(std::string(512, 'D'), 512).u32(0).u32(0);
    full_width.str("", 128).str("", 256).u32(0).u32(0);
    struct {
        const char *name;
        const std::string &bytes;
        sp::BlockRead want;
    } cases[] = {
        {"version 0", ver0.bytes, sp::BlockRead::kNoBlock},
        {"version 9", ver9.bytes, sp::BlockRead::kBadVersion},
        {"other magic", nomagic.bytes, sp::BlockRead::kNoBlock},
        {"zero bytes", std::string(4096, '\0'), sp::BlockRead::kNoBlock},
        {"cut in the group fields", short_lvm.bytes, sp::BlockRead::kShortLvm},
        {"a count past 64 KiB", big_count.bytes, sp::BlockRead::kShortRaid},
        {"full-width strings", full_width.bytes, sp::BlockRead::kBlock},
    };
    for (const auto &c : cases) {
        Block b(KESTSpaceBlockAlloc());
        EXPECT_EQ(decode(c.bytes, b.get()), c.want) << c.name;
    }
    Block b(KESTSpaceBlockAlloc());
    ASSERT_EQ(decode(full_width.bytes, b.get()), sp::BlockRead::kBlock);
    EXPECT_EQ(std::strlen(b->szReference), 255u) << "a string ends at its width";
    // 128 'I's come back as 127 and 512 'D's as 511: the last byte of each width is given up to
    // the terminator.
    EXPECT_EQ(std::strlen(b->szReuseSpaceId), 127u);
    EXPECT_EQ(std::strlen(b->szDescription), 511u);
}

TEST(SpaceBlockWrite, ASpaceOfNoDisksSaysNotFound) {
    // The listing finds nothing without failing: the code must be this
    // call's own, not what an earlier call left.
    SPACE_INFO *space = KESTSpaceInfoAlloc();
    ASSERT_NE(space, nullptr);
    // A RAID space with no raids attached, so its member listing is empty.
    space->deviceType = KEST_SPACE_DEV_RAID;
    Block b(KESTSpaceBlockAlloc());
    KESTSpaceBlockReset(b.get());
    KLIBCErrorSet(0x7F00);
    EXPECT_EQ(KESTSpaceBlockSet(space, b.get()), -1);
    EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_NOT_FOUND) << "set";
    KLIBCErrorSet(0x7F00);
    EXPECT_EQ(KESTSpaceBlockRemove(space), -1);
    EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_NOT_FOUND) << "remove";
    KESTSpaceInfoFree(space);
}
