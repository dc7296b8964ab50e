// Mounted-file-system helpers that need no mounts: superblock probes on
// images, names and ids, the statfs magic table, progress file names.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "fs/fs_internal.h"
#include "kestcore.h"
#include "kestfs.h"
#include "testsupport.hpp"

using kest::testing::TempDir;
using kest::testing::write_file;

namespace {

// A zero-filled image of `size` bytes with `bytes` written at `offset`.
std::string image_with(std::size_t size, std::size_t offset, const std::string &bytes) {
    // The offset must not exceed size, or std::string::replace throws std::out_of_range; bytes
    // that run past the end lengthen the image instead of being clipped.
    std::string img(size, '\0');
    img.replace(offset, bytes.size(), bytes);
    return img;
}

// Each test gets its own TempDir, and made numbers the images so that repeated tools never share a
// file.
class SuperblockTest : public ::testing::Test {
protected:
    TempDir dir;
    int made = 0;

    // Writes a 4 MiB (4u << 20 bytes) zero-filled file and formats it in place with the named tool
    // from /sbin, quietly and forced with -F. In the ext test the four calls write mkfs.ext21.img,
    // mkfs.ext32.img, mkfs.ext43.img and mkfs.ext44.img. A failing command is recorded as a test
    // failure, but the path is still returned, so the checks on that image fail too.
    std::string mkfs(const std::string &tool, const std::string &options = "") {
        const std::string img = dir / (tool + std::to_string(++made) + ".img");
        write_file(img, std::string(4u << 20, '\0'));
        const std::string cmd = "/sbin/" + tool + " -q -F " + options + " " + img + " >/dev/null 2>&1";
        if (std::system(cmd.c_str()) != 0) ADD_FAILURE() << cmd;
        return img;
    }
};

// ext2 and ext3 images both read as KEST_FS_EXT3, and only the extents feature gives KEST_FS_EXT4.
// An image made by mkfs.ext4 with extents and 64bit turned off therefore still reads as
// KEST_FS_EXT3.
TEST_F(SuperblockTest, ExtImagesReadByTheirExtentsFeature) {
    const std::string ext2 = mkfs("mkfs.ext2");
    const std::string ext3 = mkfs("mkfs.ext3");
    const std::string ext4 = mkfs("mkfs.ext4");
    const std::string noext = mkfs("mkfs.ext4", "-O ^extents,^64bit");
    EXPECT_EQ(KESTFSSuperblockTypeGet(ext2.c_str()), KEST_FS_EXT3);
    EXPECT_EQ(KESTFSSuperblockTypeGet(ext3.c_str()), KEST_FS_EXT3);
    EXPECT_EQ(KESTFSSuperblockTypeGet(ext4.c_str()), KEST_FS_EXT4);
    EXPECT_EQ(KESTFSSuperblockTypeGet(noext.c_str()), KEST_FS_EXT3);
    EXPECT_EQ(KESTFSGetExtTypeByDev(ext3.c_str()), KEST_FS_EXT3);
    EXPECT_EQ(KESTFSGetExtTypeByDev(ext4.c_str()), KEST_FS_EXT4);
}

TEST_F(SuperblockTest, HfsPlusSignaturesAtByte1024) {
    const std::string hplus = dir / "hplus.img", hx = dir / "hx.img", other = dir / "other.img";
    // The three images differ only in the two bytes at 1024; the rest of each 8 KiB image is zero.
    write_file(hplus, image_with(8192, 1024, "H+"));
    write_file(hx, image_with(8192, 1024, "HX"));
    write_file(other, image_with(8192, 1024, "+H"));
    EXPECT_EQ(KESTFSSuperblockTypeGet(hplus.c_str()), KEST_FS_HFSPLUS);
    EXPECT_EQ(KESTFSSuperblockTypeGet(hx.c_str()), KEST_FS_HFSPLUS);
    // Not an ext file system, so the ext probe refuses it.
    EXPECT_EQ(KESTFSGetExtTypeByDev(hplus.c_str()), -1);
    // The code is cleared first so that the code read afterwards can only come from this call; the
    // reversed signature is refused with KLIB_ERR_NOT_PERMITTED.
    KLIBCErrorSet(0);
    EXPECT_EQ(KESTFSSuperblockTypeGet(other.c_str()), -1);
    EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_NOT_PERMITTED);
}

TEST_F(SuperblockTest, ExtMagicAloneDecidesWithTheIncompatWord) {
    // Bytes 56-57 of the superblock hold 0xEF53; bit 0x40 of the word at 96.
    std::string sb(256, '\0');
    sb[56] = '\x53';
    sb[57] = '\xEF';
    const std::string plain = dir / "plain.img", extents = dir / "extents.img";
    write_file(plain, image_with(4096, 1024, sb));
    // The superblock sits at byte 1024 of a 4 KiB image. The second image differs only in byte 96,
    // so setting the low byte of the incompat word to 0x40 is enough to turn KEST_FS_EXT3 into
    // KEST_FS_EXT4.
    sb[96] = '\x40';
    write_file(extents, image_with(4096, 1024, sb));
    EXPECT_EQ(KESTFSSuperblockTypeGet(plain.c_str()), KEST_FS_EXT3);
    EXPECT_EQ(KESTFSSuperblockTypeGet(extents.c_str()), KEST_FS_EXT4);
}

TEST_F(SuperblockTest, FailuresCarryTheirCodes) {
    const std::string tiny = dir / "tiny.img";
    write_file(tiny, std::string(1100, '\0'));  // ends inside the superblock
    struct Case {
        const char *path;
        int code;
    };
    const std::string missing = dir / "missing.img";
    // The missing file fails at open, and the 1100-byte file fails at read because only 76 bytes
    // lie past 1024. A null path fails as an argument. The ext probe returns -1 for each, but its
    // code is not checked.
    const Case cases[] = {
        {missing.c_str(), KLIB_ERR_OPEN_FAILED},
        {tiny.c_str(), KLIB_ERR_READ_FAILED},
        {nullptr, KLIB_ERR_INVALID_ARG},
    };
    for (const auto &c : cases) {
        KLIBCErrorSet(0);
        EXPECT_EQ(KESTFSSuperblockTypeGet(c.path), -1);
        EXPECT_EQ(KLIBCErrorGet(), c.code) << (c.path ? c.path : "(null)");
        EXPECT_EQ(KESTFSGetExtTypeByDev(c.path), -1);
    }
}

// A name's index in names is its id: "ext4" sits at 3, so its id is 3 and its bit is 1 << 3 = 8.
// The loop bound relies on KEST_FS_TYPE_COUNT being at most the nine names listed.
TEST(FsNames, IdsAndMaskBitsOfExactNames) {
    const char *names[] = {"reiserfs", "vfat", "ext3", "ext4", "ntfs", "cifs", "hfsplus", "iso9660", "udf"};
    for (int id = 0; id < KEST_FS_TYPE_COUNT; ++id) {
        EXPECT_EQ(KESTFSGetFSIdByName(names[id]), id) << names[id];
        EXPECT_EQ(KESTFSGetFSBitByName(names[id]), 1 << id) << names[id];
    }
    // Matching is exact and case-sensitive: a prefix ("ext"), a longer name ("ext44"), another
    // case ("EXT4") and ext2 all give id -1 and bit 0.
    for (const char *bad : {"ext2", "EXT4", "ext", "ext44", "", "tmpfs"}) {
        EXPECT_EQ(KESTFSGetFSIdByName(bad), -1) << bad;
        EXPECT_EQ(KESTFSGetFSBitByName(bad), 0) << bad;
    }
    EXPECT_EQ(KESTFSGetFSIdByName(nullptr), -1);
    EXPECT_EQ(KESTFSGetFSBitByName(nullptr), 0);
}

// Several magics share one type: three give KEST_FS_EXT3 and two give KEST_FS_NTFS. A magic
// outside the table gives KEST_FS_UNKNOWN rather than an error.
TEST(FsNames, StatfsMagicTable) {
    struct Case {
        uint64_t magic;
        int type;
    };
    const Case cases[] = {
        {0xEF53, KEST_FS_EXT3},       {0x6969, KEST_FS_EXT3},      {0x01021994, KEST_FS_EXT3},
        {0x4D44, KEST_FS_VFAT},       {0x482B, KEST_FS_HFSPLUS},   {0x9660, KEST_FS_ISO9660},
        {0x15013346, KEST_FS_UDF},    {0x25521814, KEST_FS_REISERFS}, {0x5346544E, KEST_FS_NTFS},
        {0x65735546, KEST_FS_NTFS},   {0xFF534D42, KEST_FS_CIFS},  {0x9FA0, KEST_FS_UNKNOWN},
        {0x52654973, KEST_FS_UNKNOWN},  // the stock kernel's reiserfs is not the appliance's
    };
    for (const auto &c : cases)
        EXPECT_EQ(kest::sdk::fs::type_of_magic(c.magic), c.type) << std::hex << c.magic;
}

// Under /dev/ the rest of the path is kept, with each slash turned into a dot; elsewhere only the
// last component survives. size counts the terminator, so "vg1.volume_1" written into 6 bytes
// keeps five characters, "vg1.v".
TEST(FsDevPathToName, ProgressFileNames) {
    struct Case {
        const char *dev;
        int size;
        const char *name;
    };
    const Case cases[] = {
        {"/dev/vg1/volume_1", 64, "vg1.volume_1"},
        {"/dev/md2", 64, "md2"},
        {"/dev/mapper/cachedev_0", 64, "mapper.cachedev_0"},
        {"/tmp/x/sdb5", 64, "sdb5"},
        {"sdb5", 64, "sdb5"},
        {"/dev/vg1/volume_1", 6, "vg1.v"},  // cut to the buffer
        {"/a/long_name", 5, "long"},
    };
    for (const auto &c : cases) {
        // out always has 64 bytes, so cases that pass a smaller size test truncation without
        // risking an overrun.
        char out[64];
        ASSERT_EQ(KESTFSDevPathToName(c.dev, out, c.size), 0) << c.dev;
        EXPECT_STREQ(out, c.name) << c.dev;
    }
    // A null path, a null buffer and a zero size each return -1.
    char out[8];
    EXPECT_EQ(KESTFSDevPathToName(nullptr, out, sizeof out), -1);
    EXPECT_EQ(KESTFSDevPathToName("/dev/sda", nullptr, 8), -1);
    EXPECT_EQ(KESTFSDevPathToName("/dev/sda", out, 0), -1);
}

// Each null argument of FSInfoGetAll and FSInfoGet returns -1, but the code is checked only after
// the first. FSInfoFree must accept a null pointer.
TEST(FsInfo, NullArgumentsAreRefused) {
    FS_INFO **slots = nullptr;
    KLIB_SZ_LIST *list = KLIBCSzListAlloc(512);
    KLIBCErrorSet(0);
    EXPECT_EQ(FSInfoGetAll(nullptr, &slots), -1);
    EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_INVALID_ARG);
    EXPECT_EQ(FSInfoGetAll(list, nullptr), -1);
    FS_INFO *info = nullptr;
    EXPECT_EQ(FSInfoGet(nullptr, &info), -1);
    EXPECT_EQ(FSInfoGet("/", nullptr), -1);
    KLIBCSzListFree(list);
    FSInfoFree(nullptr);
}

}  // namespace

// What cannot be examined fails with a code, as every failure does.
TEST(FsFailureCodes, AStatfsThatFailsSetsACode) {
    // KESTGetFSType reports failure as -1, but KESTFSGetFSAvailSize reports it as 0, which is also
    // a possible size, so only the error code tells a failure apart. Clearing the code before each
    // call keeps an earlier call's code from passing for this one's.
    KLIBCErrorSet(0);
    EXPECT_EQ(KESTGetFSType("/no/such/place", 0), -1);
    EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_STAT_FAILED);
    KLIBCErrorSet(0);
    EXPECT_EQ(KESTFSGetFSAvailSize("/no/such/place"), 0u);
    EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_STAT_FAILED);
}
