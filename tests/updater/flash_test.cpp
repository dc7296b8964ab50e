// The flash engine's pure parts: release texts compared, FIS entries read
// into rows, partitions resized.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <tuple>

#include "updt.h"

// Each case expects a sign of comparison: numbers compare as numbers ("1.2.10" above "1.2.9", "2"
// below "10"), the words go alpha < beta < rc < final, final ties with an unknown word such as
// "other", and a word sorts below a number ("1.rc" below "1.0").
TEST(BuildPhaseCompare, ComponentByComponent) {
    struct Case {
        const char *a, *b;
        int want;
    };
    const Case cases[] = {
        {"1.2.3", "1.2.3", 0},        {"1.2.10", "1.2.9", 1},     {"1.alpha", "1.beta", -1},
        {"1.beta", "1.rc", -1},       {"1.rc", "1.final", -1},    {"1.final", "1.other", 0},
        {"1.rc", "1.0", -1},          {"1.2", "1.2.0", -1},       {"1.2.alpha", "1.2", 1},
        {"", "", 0},                  {"1", "", 1},               {"alpha", "", 1},
        {"2", "10", -1},              {"3.1.rc.2", "3.1.rc.1", 1}, {nullptr, "", 0},
    };
    for (const Case &c : cases) {
        // Only c.a can be null in the table, so only it needs the "(null)" text; c.b goes into the
        // trace as it stands.
        SCOPED_TRACE(std::string(c.a ? c.a : "(null)") + " vs " + c.b);
        EXPECT_EQ(UPDTBuildPhaseCompare(c.a, c.b), c.want);
        // Swapping the arguments must negate the result, so every case also checks the reverse
        // order. The {nullptr, ""} case thereby also checks that an empty text against null gives
        // 0.
        EXPECT_EQ(UPDTBuildPhaseCompare(c.b, c.a), -c.want);
    }
}

// With an erase size of 0x10000, the 0x60000 partition is 6 blocks. Its 0x20001 bytes of data
// round up to 3 blocks, so 3 blocks are spare.
TEST(FlashTable, AFisEntryBecomesARowWithItsSpareBlocks) {
    UPDT_FIS_ENTRY e{};
    std::strcpy(e.name, "zImage");
    e.flash_base = 0x40000;
    e.size = 0x60000;
    e.data_length = 0x20001;
    UPDT_PATCH_INFO row{};
    // Both fields start non-zero so that the test can see the conversion reset them to 0.
    row.fneedupdate = 1;
    row.resize = 3;
    ASSERT_EQ(UPDTFisEntryToPatchInfo(&e, 0x10000, &row), 0);
    EXPECT_EQ(row.start, 0x40000u);
    EXPECT_EQ(row.size, 0x60000u);
    EXPECT_EQ(row.datalen, 0x20001u);
    // 0x20001 is one byte over two blocks, so it takes 3 blocks; 6 - 3 = 3.
    EXPECT_EQ(row.balance, 6 - 3);
    EXPECT_EQ(row.resize, 0);
    EXPECT_EQ(row.fneedupdate, 0);
    // An erase size of 0 cannot be divided by, so the conversion refuses it with -1.
    EXPECT_EQ(UPDTFisEntryToPatchInfo(&e, 0, &row), -1);
}

namespace {

// Builds a table with an erase size of 0x1000 from (part, blocks, spare blocks) triples. The rows
// are laid out back to back from address 0, so each start is the sum of the sizes before it.
UPDT_FLASH_TABLE table(std::initializer_list<std::tuple<const char *, int, int>> rows) {
    UPDT_FLASH_TABLE t{};
    t.erasesize = 0x1000;
    std::uint32_t start = 0;
    for (auto [part, blocks, balance] : rows) {
        UPDT_PATCH_INFO &r = t.rows[t.count++];
        std::snprintf(r.part, sizeof r.part, "%s", part);
        // The file name is the partition name, except that RedBoot is given "RedBoot.msys".
        std::snprintf(r.file, sizeof r.file, "%s", std::strcmp(part, "RedBoot") == 0 ? "RedBoot.msys" : part);
        r.start = start;
        r.size = static_cast<std::uint32_t>(blocks) * t.erasesize;
        r.balance = balance;
        start += r.size;
    }
    return t;
}

}  // namespace

TEST(FlashTable, BlocksComeFromTheLargestBalanceOfTheResizablePartitions) {
    // zImage lacks three blocks; rd.gz and hda1 spare 4 and 3; the fixed
    // partitions and the boot loader spare more but never give.
    UPDT_FLASH_TABLE t = table({{"RedBoot", 4, 3}, {"zImage", 4, -3}, {"rd.gz", 6, 4}, {"vendor", 2, 2},
                                {"hda1", 4, 3}, {"kestcfg", 4, 4}, {"RedBoot Config", 1, 1}, {"FIS Directory", 1, 1}});
    // zImage needs 3 blocks, and each is taken from the donor with the largest spare count at that
    // moment. rd.gz goes 4 to 3, one of the tied rows at 3 goes to 2, then the other, so rd.gz
    // gives 2 and hda1 gives 1.
    ASSERT_EQ(ErrUPDTAdjustPartitionSize(&t), 0);
    const int sizes[] = {4, 7, 4, 2, 3, 4, 1, 1};
    const int resizes[] = {0, 3, -2, 0, -1, 0, 0, 0};
    // vendor is not resized but starts 3 blocks later, so it is marked too. kestcfg starts where
    // it did, because +3 - 2 - 1 = 0, so it and the rows after it are not marked.
    const int moved[] = {0, 1, 1, 1, 1, 0, 0, 0};  // resized or shifted
    std::uint32_t start = 0;
    for (int i = 0; i < t.count; ++i) {
        SCOPED_TRACE(t.rows[i].part);
        EXPECT_EQ(t.rows[i].size, static_cast<std::uint32_t>(sizes[i]) * t.erasesize);
        EXPECT_EQ(t.rows[i].resize, resizes[i]);
        EXPECT_EQ(t.rows[i].start, start);
        EXPECT_EQ(t.rows[i].fneedupdate, moved[i]);
        // zImage's spare count goes from -3 to 0 and the donors' from 4 and 3 to 2 and 2; none may
        // end negative.
        EXPECT_GE(t.rows[i].balance, 0);
        start += t.rows[i].size;
    }

    // zImage lacks one block, but RedBoot does not give and neither does vendor despite its 2
    // spare blocks, so the adjustment fails with -1.
    UPDT_FLASH_TABLE none = table({{"RedBoot", 4, 3}, {"zImage", 4, -1}, {"vendor", 2, 2}});
    EXPECT_EQ(ErrUPDTAdjustPartitionSize(&none), -1);
}
