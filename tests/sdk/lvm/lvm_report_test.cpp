// Paths and the tools' report lines.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "kestcore.h"
#include "kestlvm.h"
#include "lvm/lvm_internal.h"

namespace lvm = kest::sdk::lvm;

// Only /dev/vg<digits>, optionally followed by one plain LV name, parses. Mapper paths, spaces,
// dot entries, nested or trailing slashes, a missing or non-numeric number, and shell characters
// all give -1.
TEST(LvmPathParse, Table) {
    struct {
        const char *path;
        int rc, vg;
        const char *lv;
    } cases[] = {
        {"/dev/vg1/volume_1", 0, 1, "volume_1"}, {"/dev/vg1", 0, 1, ""},       {"/dev/vg12/lv.snap-1", 0, 12, "lv.snap-1"},
        {"/dev/mapper/vg1-lv", -1, 0, ""},       {"/dev/vg1 /etc", -1, 0, ""}, {"/dev/vg1/..", -1, 0, ""},
        {"/dev/vg1/.", -1, 0, ""},               {"/dev/vg1/a/b", -1, 0, ""},  {"/dev/vg1/", -1, 0, ""},
        {"/dev/vg", -1, 0, ""},                  {"/dev/vgx", -1, 0, ""},      {"/dev/vg1/lv;rm", -1, 0, ""},
    };
    for (const auto &c : cases) {
        LVM_PATH p{};
        EXPECT_EQ(KESTLvmPathParse(c.path, &p), c.rc) << c.path;
        // The parsed fields are checked only for the paths that parse.
        if (c.rc != 0) continue;
        EXPECT_EQ(p.vgNum, c.vg) << c.path;
        // The VG name and path are rebuilt from the number, so 12 gives vg12 and /dev/vg12.
        EXPECT_EQ(std::string(p.szVGName), "vg" + std::to_string(c.vg));
        EXPECT_EQ(std::string(p.szVGPath), "/dev/vg" + std::to_string(c.vg));
        EXPECT_STREQ(p.szLVName, c.lv);
    }
}

// The PV must equal the whole first field. /dev/md20 starts like /dev/md2 but is another device,
// so its line counts as Other and not as Found.
TEST(LvmReportLines, LvOfPvMatchesTheWholeFirstField) {
    using lvm::LvLine;
    struct {
        const char *line;
        LvLine kind;
        const char *vg, *lv;
    } cases[] = {{"  /dev/md2:vg1:lv:", LvLine::Found, "vg1", "lv"},
                 {"  /dev/md20:vg20:lv:", LvLine::Other, "", ""},
                 {"  /dev/md2:vg1::", LvLine::NoLv, "vg1", ""},
                 {"  /dev/md2:vg1", LvLine::Short, "", ""},
                 {"/dev/md2", LvLine::Short, "", ""},
                 {"", LvLine::Other, "", ""}};
    // Empty LV field means NoLv; too few fields means Short; blank line means Other. VG and LV are
    // filled only for Found and NoLv.
    for (const auto &c : cases) {
        const lvm::LvOfPv got = lvm::lv_of_pv_line(c.line, "/dev/md2");
        EXPECT_EQ(got.kind, c.kind) << c.line;
        EXPECT_EQ(got.vg, c.vg) << c.line;
        EXPECT_EQ(got.lv, c.lv) << c.line;
    }
}

// The fields are separated by pipes: PV, VG, VG UUID and count. Extra fields and a trailing
// newline are accepted.
TEST(LvmReportLines, PvLine) {
    LVM_PV_SB pv{};
    ASSERT_EQ(KESTLvmPvParseLine("  /dev/md2|vg1|uuid-1|3|extra\n", &pv), 0);
    EXPECT_STREQ(pv.szPVName, "/dev/md2");
    EXPECT_STREQ(pv.szVGPath, "/dev/vg1");
    EXPECT_STREQ(pv.szVGUUID, "uuid-1");
    EXPECT_EQ(pv.pvCount, 3);
    LVM_PV_SB other{};
    ASSERT_EQ(KESTLvmPvParseLine("  /dev/md3|data|uuid-2|1", &other), 0);
    EXPECT_STREQ(other.szVGPath, "") << "only VGs named vg... have a path here";
    LVM_PV_SB orphan{};
    ASSERT_EQ(KESTLvmPvParseLine("  /dev/sdd|||0", &orphan), 0);
    EXPECT_STREQ(orphan.szPVName, "/dev/sdd");
    // A line without any separator is refused with -1.
    EXPECT_EQ(KESTLvmPvParseLine("x", &orphan), -1);
}

// A VG line needs five fields, with sizes given as bytes with a B suffix. A name that is not
// plain, such as ../x, is refused.
TEST(LvmReportLines, VgAndLvLines) {
    LVM_VG_SB sb{};
    ASSERT_TRUE(lvm::vg_report_line("  vg1|abc-def|12582912B|4194304B|4194304B", &sb));
    EXPECT_STREQ(sb.szPath, "/dev/vg1");
    EXPECT_EQ(sb.size, 12582912u);
    EXPECT_EQ(sb.free, 4194304u);
    EXPECT_FALSE(lvm::vg_report_line("  vg1|abc|1B|2B", &sb)) << "a field short";
    EXPECT_FALSE(lvm::vg_report_line("  ../x|abc|1B|2B|3B", &sb));
    LVM_LV_INFO lv{};
    ASSERT_TRUE(lvm::lv_report_line("  volume_1|uuid|4194304", &lv));
    EXPECT_STREQ(lv.szName, "volume_1");
    EXPECT_EQ(lv.size, 4194304u);
    EXPECT_FALSE(lvm::lv_report_line("  ||", &lv)) << "a VG without LVs";
}
