// The flash engine on a RedBoot FIS directory: the stand-in's /dev/mtd6 holds
// the directory's entries, and the rows are sized against them and the
// patch's images. The engine's whole-file copy on real files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "migrate_fixture.hpp"
#include "platform/mtd.h"
#include "testsupport.hpp"
#include "updt.h"

using namespace kest::updt::testing;

namespace {

// Row sizes and the expected log lines below are in units of this erase block. The logs show it as
// 0x00010000.
constexpr std::uint32_t kErase = kest::platform::kMtdDefaultErase;
constexpr char kDir[] = "/volume1/upd@te";

// One FIS directory entry: where the partition starts in flash, how many erase blocks it spans,
// and the data length the directory records.
struct Entry {
    const char *part, *file;
    std::uint32_t base, blocks, datalen;
};
// Row N is /dev/mtd<N>; the directory itself is the last partition of the
// flash, so the flash runs from the boot loader to its end (19 blocks).
const Entry kFlash[UPDT_FLASH_PARTS] = {
    {"RedBoot", "RedBoot.msys", 0x000000, 2, 0x18000},  {"zImage", "zImage", 0x020000, 4, 0x30000},
    {"rd.gz", "rd.gz", 0x060000, 6, 0x50000},            {"vendor", "vendor", 0x0F0000, 1, 0x100},
    {"kestcfg", "kestcfg", 0x100000, 1, 0x8000},         {"RedBoot Config", "redboot.cfg", 0x110000, 1, 0x1000},
    {"FIS Directory", "fis.dir", 0x120000, 1, 0x1000},   {"hda1", "hda1.img", 0x0C0000, 3, 0x20000},
};

// The directory's bytes: the entries in the given order, then a free one.
std::string fis_directory(const std::vector<int> &order) {
    // Each entry is the raw bytes of UPDT_FIS_ENTRY. The name is truncated to the field, and size
    // is blocks * kErase.
    std::string out;
    for (int i : order) {
        UPDT_FIS_ENTRY e{};
        std::snprintf(e.name, sizeof e.name, "%s", kFlash[i].part);
        e.flash_base = kFlash[i].base;
        e.size = kFlash[i].blocks * kErase;
        e.data_length = kFlash[i].datalen;
        out.append(reinterpret_cast<const char *>(&e), sizeof e);
    }
    // After the listed entries comes one entry of all 0xFF bytes, the free slot that follows them.
    return out + std::string(sizeof(UPDT_FIS_ENTRY), '\xFF');
}

// Only the names are filled in. Every size, start and flag starts at zero for UPDTInitPatchInfo to
// fill.
UPDT_FLASH_TABLE rows() {
    UPDT_FLASH_TABLE t{};
    t.count = UPDT_FLASH_PARTS;
    for (int i = 0; i < UPDT_FLASH_PARTS; ++i) {
        std::snprintf(t.rows[i].part, sizeof t.rows[i].part, "%s", kFlash[i].part);
        std::snprintf(t.rows[i].file, sizeof t.rows[i].file, "%s", kFlash[i].file);
    }
    return t;
}

// Same format as the engine's log lines. For example, 5 * 0x10000 + 100 prints as 0x00050064.
std::string hex(std::uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%08X", v);
    return b;
}

class FlashDirectory : public MigrateTest {
protected:
    void prepare_sandbox() override {
        MigrateTest::prepare_sandbox();
        // A failed base setup stops here, so no flash is laid out in a broken sandbox.
        if (HasFatalFailure()) return;
        lay_out();
    }

    // The flash and an empty patch directory.
    void lay_out() {
        // A previous case may have left an oversized zImage. Removing it restores the empty patch
        // directory between the refusal cases.
        if (sb().exists(std::string(kDir) + "/zImage")) sb().remove(std::string(kDir) + "/zImage");
        sb().mkdir(kDir);
        for (int i = 0; i < UPDT_FLASH_PARTS; ++i)
            sb().write("/dev/mtd" + std::to_string(i), std::string(kFlash[i].blocks * kErase, '\0'), 0600);
        std::string proc = "dev:    size   erasesize  name\n";
        for (int i = 0; i < UPDT_FLASH_PARTS; ++i)
            proc += "mtd" + std::to_string(i) + ": 00010000 00010000 \"" + kFlash[i].part + "\"\n";
        sb().write(kest::platform::kMtdStandInList, proc);
        // Directory order differs from row order.
        sb().write("/dev/mtd6", fis_directory({6, 0, 7, 2, 1, 3, 4, 5}), 0600);
    }

    // UPDTInitPatchInfo's result and the rows it filled, as text.
    std::pair<int, std::string> init(UPDT_FLASH_TABLE t) {
        // The table is captured by reference, and the rows are printed as text, since the call
        // returns only an int.
        const auto r = sb().call([&t] {
            const int rc = UPDTInitPatchInfo(&t, kDir);
            std::printf("%u %u\n", t.erasesize, t.flashsize);
            // Printing stops at UPDT_FLASH_PARTS even if count is larger, so the too-many-rows
            // case never reads past rows.
            for (int i = 0; i < t.count && i < UPDT_FLASH_PARTS; ++i)
                std::printf("%s %s %u %u %u %d %d %d\n", t.rows[i].part, t.rows[i].file, t.rows[i].start,
                            t.rows[i].size, t.rows[i].datalen, t.rows[i].balance, t.rows[i].resize,
                            t.rows[i].fneedupdate);
            // The flush writes the buffered lines out before the call ends, so they reach r.out.
            std::fflush(stdout);
            return rc;
        });
        EXPECT_TRUE(r.exited) << r.err;
        return {r.value, r.out};
    }
};

}  // namespace

TEST_F(FlashDirectory, RowsComeFromTheirEntriesAndTheImagesOfThePatch) {
    // zImage outgrows its four blocks by two; rd.gz leaves four spare.
    sb().write(std::string(kDir) + "/zImage", std::string(5 * kErase + 100, 'z'));
    sb().write(std::string(kDir) + "/rd.gz", std::string(2 * kErase, 'r'));
    UPDT_FLASH_TABLE t = rows();
    // This row has no image, so the check expects resize and fneedupdate back at 0 whatever the
    // caller set.
    t.rows[3].resize = 5;  // what the caller left is replaced
    t.rows[3].fneedupdate = 1;
    const auto [rc, out] = init(t);
    ASSERT_EQ(rc, 0) << ::testing::PrintToString(logs());
    // The flash size is 0x130000: 19 blocks of 0x10000. That is where the directory partition, the
    // last one, ends at 0x120000 + 0x10000.
    std::string want = std::to_string(kErase) + " " + std::to_string(0x130000) + "\n";
    for (int i = 0; i < UPDT_FLASH_PARTS; ++i) {
        const Entry &e = kFlash[i];
        std::uint32_t datalen = e.datalen;
        int need = 0;
        // A row whose image is in the patch directory takes the image's length and is marked for
        // update. The others keep the directory's data length.
        if (i == 1) datalen = 5 * kErase + 100, need = 1;
        if (i == 2) datalen = 2 * kErase, need = 1;
        // balance = blocks minus the blocks the data needs, rounded up. For example, zImage is 4 -
        // ceil(0x50064 / 0x10000) = 4 - 6 = -2, rd.gz is 6 - 2 = 4, and RedBoot is 2 - 2 = 0.
        const int balance = static_cast<int>(e.blocks) - static_cast<int>((datalen + kErase - 1) / kErase);
        // Rows come out in row order, not the shuffled directory order, so each row is matched to
        // its entry by name.
        want += std::string(e.part) + " " + e.file + " " + std::to_string(e.base) + " " +
                std::to_string(e.blocks * kErase) + " " + std::to_string(datalen) + " " + std::to_string(balance) +
                " 0 " + std::to_string(need) + "\n";
    }
    EXPECT_EQ(out, want);
    const Lines lines = logs();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "flashsize = 0x00130000, eraseblock = 0x00010000"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "PATCHINFO: part=zImage file=zImage start=0x00020000 size=0x00040000 datalen=" +
                            hex(5 * kErase + 100) + " balance=-2"),
              lines.end())
        << ::testing::PrintToString(lines);
}

TEST_F(FlashDirectory, WhatTheDirectoryCannotServeIsRefused) {
    struct Case {
        const char *what;
        void (*lay)(kest::appliance::Sandbox &);
        void (*edit)(UPDT_FLASH_TABLE &);
        const char *log;  // a line the refusal leaves, or ""
    } cases[] = {
        {"images need more blocks than the flash has",
         [](kest::appliance::Sandbox &sb) { sb.write(std::string(kDir) + "/zImage", std::string(15 * kErase, 'z')); },
         [](UPDT_FLASH_TABLE &) {}, "UPDTInitPatchInfo(N): the binary size exceeds flash size limit(total = 19)"},
        {"a row the directory lacks", [](kest::appliance::Sandbox &) {},
         [](UPDT_FLASH_TABLE &t) { std::snprintf(t.rows[7].part, sizeof t.rows[7].part, "%s", "hda2"); },
         "GetIdxByName(N): unknown partition name [hda2]"},
        {"no boot loader entry",
         [](kest::appliance::Sandbox &sb) { sb.write("/dev/mtd6", fis_directory({6, 7, 2, 1, 3, 4, 5}), 0600); },
         [](UPDT_FLASH_TABLE &) {}, ""},
        {"no directory partition listed",
         [](kest::appliance::Sandbox &sb) {
             // Without a FIS Directory name in the list, the directory partition cannot be found.
             sb.write(kest::platform::kMtdStandInList, "dev:    size   erasesize  name\nmtd0: 00010000 00010000 \"RedBoot\"\n");
         },
         [](UPDT_FLASH_TABLE &) {}, ""},
        {"too many rows", [](kest::appliance::Sandbox &) {}, [](UPDT_FLASH_TABLE &t) { t.count = UPDT_FLASH_PARTS + 1; },
         ""},
    };
    for (const Case &c : cases) {
        c.lay(sb());
        UPDT_FLASH_TABLE t = rows();
        c.edit(t);
        // The result is dropped. Only the lines read after the call are searched for this case's
        // refusal.
        logs();
        EXPECT_EQ(init(t).first, -1) << c.what;
        const Lines lines = logs();
        if (*c.log) {
            EXPECT_NE(std::find(lines.begin(), lines.end(), c.log), lines.end())
                << c.what << ::testing::PrintToString(lines);
        }
        // Restores the flash, list and patch directory for the next case.
        lay_out();
    }
    // A null table or a null patch directory is refused as well.
    EXPECT_EQ(run([] { return UPDTInitPatchInfo(nullptr, kDir); }), -1);
    EXPECT_EQ(run([] {
                  UPDT_FLASH_TABLE t = rows();
                  return UPDTInitPatchInfo(&t, nullptr);
              }),
              -1);
}

TEST_F(FlashDirectory, ARowIsFoundByItsExactName) {
    const int rc = run([] {
        UPDT_FLASH_TABLE t = rows();
        // Row 5 is renamed, so two rows now carry the name zImage.
        std::snprintf(t.rows[5].part, sizeof t.rows[5].part, "%s", "zImage");  // a second zImage
        const struct {
            const char *name;
            int count, want;
        } cases[] = {{"RedBoot", 8, 0},   {"zImage", 8, 1},        {"hda1", 8, 7},  {"hda1", 7, -1},
                     {"zimage", 8, -1},   {"RedBoot Config", 8, -1}, {"", 8, -1},     {"Red", 8, -1}};
        for (const auto &c : cases) {
            t.count = c.count;
            if (GetIdxByName(&t, c.name) != c.want) return 1;
        }
        // Return codes 1 and 2 tell a wrong case result apart from a wrong null result.
        return GetIdxByName(nullptr, "RedBoot") == -1 && GetIdxByName(&t, nullptr) == -1 ? 0 : 2;
    });
    EXPECT_EQ(rc, 0);
    const Lines lines = logs();
    // A failed lookup logs the name it was given.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "GetIdxByName(N): unknown partition name [zimage]"), lines.end())
        << ::testing::PrintToString(lines);
}

TEST_F(FlashDirectory, AWholeFileCopyKeepsEveryByteAndRefusesWhatItCannotFinish) {
    // A source of 3 MiB + 7 bytes has a length that is not a round size.
    const std::string big = kest::testing::pseudo_random_bytes(3 * 1024 * 1024 + 7, 11);
    sb().write("/tmp/src", big, 0600);
    sb().write("/tmp/empty", "", 0600);
    sb().write("/tmp/longer", std::string(5 * 1024 * 1024, 'x'), 0640);
    sb().write("/etc/precious", "root's own\n", 0600);
    sb().symlink("/etc/precious", "/tmp/link");
    sb().mkdir("/tmp/dir");
    struct Case {
        const char *src, *dst;
        int want;
    } cases[] = {
        {"/tmp/src", "/tmp/new", 0},          // made
        {"/tmp/src", "/tmp/longer", 0},       // cut to the source's length
        {"/tmp/empty", "/tmp/was-empty", 0},  // nothing to write
        {"/tmp/missing", "/tmp/none", -1},
        {"/tmp/dir", "/tmp/none", -1},        // not a file
        {"/dev/zero", "/tmp/none", -1},       // not a regular file
        {"/tmp/src", "/tmp/link", -1},        // never through a link
        {"/tmp/src", "/tmp/no/such/dir", -1},
        {"/tmp/src", "/dev/full", -1},        // a write that cannot finish
    };
    for (const Case &c : cases) {
        const std::string src = c.src, dst = c.dst;
        // Each path pair is run in its own sandboxed call, with the strings copied into the
        // lambda.
        EXPECT_EQ(run([src, dst] { return UPDTCopyFile(src.c_str(), dst.c_str()); }), c.want) << c.src << " " << c.dst;
    }
    EXPECT_EQ(sb().read("/tmp/new"), big);
    // A newly made copy gets mode 0644.
    EXPECT_EQ(sb().lstat("/tmp/new").st_mode & 07777, 0644u);
    EXPECT_EQ(sb().read("/tmp/longer"), big);
    EXPECT_EQ(sb().lstat("/tmp/longer").st_mode & 07777, 0640u);  // an existing file keeps its mode
    EXPECT_EQ(sb().read("/tmp/was-empty"), "");
    // None of the failing cases may leave a destination behind.
    EXPECT_FALSE(sb().exists("/tmp/none"));
    // The copy refused at the link never reached the file the link points to.
    EXPECT_EQ(sb().read("/etc/precious"), "root's own\n");
    EXPECT_EQ(run([] { return UPDTCopyFile(nullptr, "/tmp/x"); }), -1);
    EXPECT_EQ(run([] { return UPDTCopyFile("/tmp/src", nullptr); }), -1);
    // The engine's own check of a copy.
    EXPECT_EQ(run([] { return UPDTVerifyFile("/tmp/src", "/tmp/new"); }), 0);
}
