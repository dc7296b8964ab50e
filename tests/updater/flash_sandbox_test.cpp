// The flash engine on the sandbox's stand-in flash: /dev/mtd0 to mtd8 are
// regular files, dd writes real bytes into them, and the MTD stand-in keeps
// mtd0's partition table, locks and formats in their user attributes.
#include <gtest/gtest.h>
#include <sys/xattr.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "migrate_fixture.hpp"
#include "platform/mtd.h"
#include "testsupport.hpp"
#include "updt.h"

using namespace kest::updt::testing;

namespace {

constexpr std::uint32_t kErase = kest::platform::kMtdDefaultErase;
constexpr char kDir[] = "/volume1/upd@te";

// Partition name, image file name in the patch directory, and size in erase blocks.
struct Part {
    const char *part, *file;
    std::uint32_t blocks;
};
// The stand-in flash: the boot loader, two images with room to give, the
// fixed partitions and a last image.
const Part kLayout[UPDT_FLASH_PARTS] = {
    {"RedBoot", "RedBoot.msys", 2}, {"zImage", "zImage", 4},          {"rd.gz", "rd.gz", 6},
    {"vendor", "vendor", 1},        {"kestcfg", "kestcfg", 1},        {"RedBoot Config", "redboot.cfg", 1},
    {"FIS Directory", "fis.dir", 1}, {"hda1", "hda1.img", 3},
};

// The same seed always gives the same bytes, so test contents can be rebuilt for comparison.
std::string bytes(std::size_t n, unsigned seed) { return kest::testing::pseudo_random_bytes(n, seed); }

UPDT_FLASH_TABLE rows() {
    UPDT_FLASH_TABLE t{};
    t.count = UPDT_FLASH_PARTS;
    for (int i = 0; i < UPDT_FLASH_PARTS; ++i) {
        std::snprintf(t.rows[i].part, sizeof t.rows[i].part, "%s", kLayout[i].part);
        std::snprintf(t.rows[i].file, sizeof t.rows[i].file, "%s", kLayout[i].file);
    }
    return t;
}

class FlashEngine : public MigrateTest {
protected:
    void prepare_sandbox() override {
        MigrateTest::prepare_sandbox();
        if (HasFatalFailure()) return;
        sb().mkdir(kDir);
        for (int i = 0; i < UPDT_FLASH_PARTS; ++i) {
            // Each partition gets its own seed, 100 + i. old_[i] keeps /dev/mtd<i>'s first
            // contents for later comparison.
            old_.push_back(bytes(kLayout[i].blocks * kErase, 100 + static_cast<unsigned>(i)));
            sb().write("/dev/mtd" + std::to_string(i), old_.back(), 0600);
        }
        // An empty ninth device beside the eight partitions of the table.
        sb().write("/dev/mtd8", "", 0600);
        std::string proc = "dev:    size   erasesize  name\n";
        for (int i = 0; i < UPDT_FLASH_PARTS; ++i)
            proc += "mtd" + std::to_string(i) + ": 00010000 00010000 \"" + kLayout[i].part + "\"\n";
        sb().write(kest::platform::kMtdStandInList, proc);
        // The kernel's table, as the boot loader left it.
        ASSERT_EQ(run([] {
                      std::uint32_t blocks[UPDT_FLASH_PARTS];
                      for (int i = 0; i < UPDT_FLASH_PARTS; ++i) blocks[i] = kLayout[i].blocks;
                      return UPDTMSysFormat(blocks, UPDT_FLASH_PARTS);
                  }),
                  0);
    }

    std::string mtd(int i) { return sb().read("/dev/mtd" + std::to_string(i)); }

    // The layout the kernel reports, in erase blocks.
    std::vector<std::uint32_t> layout() {
        std::vector<std::uint32_t> out;
        for (int i = 0; i < UPDT_FLASH_PARTS; ++i) {
            const int r = sb().call([i] {
                std::uint32_t sizes[UPDT_FLASH_PARTS], offsets[UPDT_FLASH_PARTS];
                if (UPDTMSysGetPartitionInfo(sizes, offsets) != UPDT_FLASH_PARTS) return -1;
                return static_cast<int>(sizes[i] / kErase);
            }).value;
            out.push_back(static_cast<std::uint32_t>(r));
        }
        return out;
    }

    std::vector<std::string> old_;
};

}  // namespace

TEST_F(FlashEngine, AnImageOutgrowingItsPartitionRepartitionsWritesAndRollsBack) {
    // zImage needs six blocks; rd.gz has four to spare, hda1 none.
    const std::string zimage = bytes(5 * kErase + 100, 1);
    const std::string rd = bytes(2 * kErase, 2);
    sb().write(std::string(kDir) + "/zImage", zimage);
    sb().write(std::string(kDir) + "/rd.gz", rd);
    const int rc = run([] {
        UPDT_FLASH_TABLE t = rows();
        if (UPDTMSysInitPatchInfo(&t, kDir) != 0) return 1;
        if (t.rows[1].balance != -2 || t.rows[2].balance != 4 || t.rows[7].balance != 0) return 2;
        for (int i = 0; i < t.count; ++i)
            if (UPDTBackupOldPartition(&t, i, kDir, i == 0) != 0) return 3;
        for (int i = 0; i < t.count; ++i) {
            // Each backup is checked byte for byte against its device before the patch runs.
            const std::string backup = std::string(kDir) + "/b@ckup/mtd_" + t.rows[i].part;
            if (UPDTVerifyFile(backup.c_str(), ("/dev/mtd" + std::to_string(i)).c_str()) != 0) return 4;
        }
        return UPDTMSysDoPatch(&t, kDir) == 0 ? 0 : 5;
    });
    ASSERT_EQ(rc, 0);
    // zImage grows from 4 to 6 blocks and rd.gz shrinks from 6 to 4. The total stays 19 and no
    // other partition moves.
    EXPECT_EQ(layout(), (std::vector<std::uint32_t>{2, 6, 4, 1, 1, 1, 1, 3}));
    EXPECT_EQ(mtd(1), zimage);
    EXPECT_EQ(mtd(2), rd);
    // Partitions without an image in the patch keep their old bytes, even though rd.gz and zImage
    // moved next to them.
    for (int i : {0, 3, 4, 5, 6, 7}) EXPECT_EQ(mtd(i), old_[static_cast<std::size_t>(i)]) << kLayout[i].part;
    std::uint32_t format = 0;
    EXPECT_EQ(sb().call([&format] {
                  return ::getxattr("/dev/mtd0", kest::platform::kMtdFormatAttr, &format, sizeof format) ==
                                 static_cast<ssize_t>(sizeof format) && format == kest::platform::kMtdFormatArg
                             ? 0
                             : 1;
              }).value,
              0);

    // The rollback puts the old layout and every old partition back.
    ASSERT_EQ(run([] {
                  UPDT_FLASH_TABLE old = rows();
                  old.erasesize = kErase;
                  // Starts are rebuilt from the old sizes: RedBoot at 0, zImage at 2 * kErase,
                  // rd.gz at 6 * kErase, and so on.
                  std::uint32_t start = 0;
                  for (int i = 0; i < old.count; ++i) {
                      old.rows[i].size = kLayout[i].blocks * kErase;
                      old.rows[i].start = start;
                      start += old.rows[i].size;
                  }
                  return UPDTMSysRollBack(&old, kDir);
              }),
              0);
    EXPECT_EQ(layout(), (std::vector<std::uint32_t>{2, 4, 6, 1, 1, 1, 1, 3}));
    for (int i = 0; i < UPDT_FLASH_PARTS; ++i) EXPECT_EQ(mtd(i), old_[static_cast<std::size_t>(i)]) << kLayout[i].part;
}

TEST_F(FlashEngine, TheBootLoaderIsSkippedWhenItsPaddedChecksumMatches) {
    // The running boot loader: its image padded with 0xFF to the partition.
    const std::string image = bytes(kErase + 77, 7);
    // The device holds the image followed by 0xFF bytes up to the boot loader's two blocks.
    sb().write("/dev/mtd0", image + std::string(2 * kErase - image.size(), '\xFF'), 0600);
    sb().write(std::string(kDir) + "/RedBoot.msys", image);
    // Root never writes through a fixed name someone else can plant.
    sb().write("/tmp/imgbuff.tmp", "planted", 0666, 1000, 1000);
    // Reads the table and patches in one call, then is reused after the image changes.
    auto patch = [] {
        UPDT_FLASH_TABLE t = rows();
        if (UPDTMSysInitPatchInfo(&t, kDir) != 0) return 1;
        return UPDTMSysDoPatch(&t, kDir) == 0 ? 0 : 2;
    };
    ASSERT_EQ(run(patch), 0);
    // A matching padded checksum means the device is left exactly as it was.
    EXPECT_EQ(mtd(0), image + std::string(2 * kErase - image.size(), '\xFF'));
    bool skipped = false;
    for (const std::string &l : logs()) skipped = skipped || l == "Skipping RedBoot.msys due to the checksum matches";
    EXPECT_TRUE(skipped);
    // Partitions with no image in the patch directory are untouched.
    for (int i = 1; i < UPDT_FLASH_PARTS; ++i) EXPECT_EQ(mtd(i), old_[static_cast<std::size_t>(i)]);

    const std::string next = bytes(kErase + 77, 8);
    sb().write(std::string(kDir) + "/RedBoot.msys", next);
    ASSERT_EQ(run(patch), 0);
    // A different image is written, and the device then holds exactly the image bytes, with no
    // padding.
    EXPECT_EQ(mtd(0), next);
    // Writing the new boot loader did not go through the planted file.
    EXPECT_EQ(sb().read("/tmp/imgbuff.tmp"), "planted");
}

TEST_F(FlashEngine, NothingToSpareIsANegativeBalanceAndNothingIsWritten) {
    // zImage needs five blocks and has four, so its balance is -1. rd.gz and hda1 fill their
    // partitions exactly.
    sb().write(std::string(kDir) + "/zImage", bytes(5 * kErase, 3));
    sb().write(std::string(kDir) + "/rd.gz", bytes(6 * kErase, 4));
    sb().write(std::string(kDir) + "/hda1.img", bytes(3 * kErase, 5));
    // The only spare block is the boot loader's, which never gives.
    sb().write(std::string(kDir) + "/RedBoot.msys", bytes(kErase, 6));
    // Backups are placed beforehand so the patch step has them.
    for (int i = 0; i < UPDT_FLASH_PARTS; ++i) {
        UPDT_FLASH_TABLE t = rows();
        sb().write(std::string(kDir) + "/b@ckup/mtd_" + t.rows[i].part, old_[static_cast<std::size_t>(i)]);
    }
    const int rc = run([] {
        UPDT_FLASH_TABLE t = rows();
        if (UPDTMSysInitPatchInfo(&t, kDir) != 0) return 1;
        // The patch's own return code is returned, so the -1 is checked directly.
        return UPDTMSysDoPatch(&t, kDir);
    });
    EXPECT_EQ(rc, -1);
    const Lines lines = logs();
    bool negative = false, resize = false;
    for (const std::string &l : lines) {
        // A log line counts if it starts with the function name and ends with the message.
        negative = negative || (l.find("ErrUPDTAdjustPartitionSize(") == 0 && l.ends_with(": negative balance"));
        resize = resize || (l.find("UPDTMSysDoPatch(") == 0 && l.ends_with(": fail to resize"));
    }
    EXPECT_TRUE(negative) << ::testing::PrintToString(lines);
    EXPECT_TRUE(resize);
    // The refused resize leaves the layout and every byte as they were.
    EXPECT_EQ(layout(), (std::vector<std::uint32_t>{2, 4, 6, 1, 1, 1, 1, 3}));
    for (int i = 0; i < UPDT_FLASH_PARTS; ++i) EXPECT_EQ(mtd(i), old_[static_cast<std::size_t>(i)]);
}

TEST_F(FlashEngine, TheConfigurationPartitionsAreLockedAndUnlockedByName) {
    auto locked = [this](int i) {
        return sb().call([i] {
            // v starts at a value neither state uses. A missing attribute or a short read returns
            // -1 instead.
            std::uint32_t v = 9;
            const std::string dev = "/dev/mtd" + std::to_string(i);
            if (::getxattr(dev.c_str(), kest::platform::kMtdLockAttr, &v, sizeof v) != static_cast<ssize_t>(sizeof v))
                return -1;
            return static_cast<int>(v);
        }).value;
    };
    // Locking all touches only mtd5 and mtd6, the RedBoot Config and FIS Directory partitions.
    ASSERT_EQ(run([] { return UPDTLockAll(1); }), 0);
    EXPECT_EQ(locked(5), 1);
    EXPECT_EQ(locked(6), 1);
    EXPECT_EQ(locked(1), -1);  // no other partition touched
    ASSERT_EQ(run([] { return UPDTLockAll(0); }), 0);
    EXPECT_EQ(locked(5), 0);
    EXPECT_EQ(locked(6), 0);
    // mtd9 does not exist. The open fails with errno 2 (ENOENT), which is logged, and the lock
    // returns -1.
    EXPECT_EQ(run([] { return KESTMTDLockPartition("/dev/mtd9"); }), -1);
    bool logged = false;
    for (const std::string &l : logs()) logged = logged || l.find("fail to open mtd device /dev/mtd9, errno = 2") != std::string::npos;
    EXPECT_TRUE(logged);
}
