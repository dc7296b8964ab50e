// The LVM rules with every tool a recording stand-in answering samples in
// the tools' own format: no RAID support, an empty PV report, the mapper
// nodes of one VG, the LV on exactly one PV, and the refusals.
#include <cstring>
#include <string>

#include "kestcore.h"
#include "kestsleep.hpp"
#include "lvm_fixture.hpp"

using kest::appliance::SandboxTest;
using kest::appliance::StandIn;
namespace lt = kest::lvm_test;

class LvmRulesSandbox : public SandboxTest {};

// With model(false) the RAID query answers "no". The enumeration must then return 0 with an empty
// list, without ever running vgs.
TEST_F(LvmRulesSandbox, NoRaidSupportListsNothingAndRunsNothing) {
    lt::model(sb(), false);
    lt::replace(sb(), "/sbin/vgs");
    auto r = sb().call([] {
        LVM_VG_SB_LIST *list = nullptr;
        return KESTLvmVgSbEnum(&list) == 0 && list == nullptr ? 0 : 1;
    });
    EXPECT_TRUE(r.exited && r.value == 0) << r.err;
    EXPECT_TRUE(sb().calls("/sbin/vgs").empty());
}

TEST_F(LvmRulesSandbox, EmptyPvReportFailsTheEnumeration) {
    lt::model(sb());
    StandIn vgs;
    vgs.script = "case \"$*\" in *vg_uuid*) echo '  vg1|u1|8B|4B|4B'; echo '  vg2|u2|8B|4B|4B' ;; esac; exit 0";
    lt::replace(sb(), "/sbin/vgs", vgs);
    auto r = sb().call([] {
        LVM_VG_SB_LIST *list = nullptr;
        return KESTLvmVgSbEnum(&list) == -1 && list == nullptr ? 0 : 1;
    });
    EXPECT_TRUE(r.exited && r.value == 0) << r.err;
    // Exactly one log line shows that the enumeration stops at vg1 and never asks about vg2.
    EXPECT_EQ(log_matching(sb(), "Failed to get pv by doing '/sbin/vgs --noheading -o pv_name /dev/vg1'").size(), 1u);
}

// Mapper nodes are named <vg>-<lv>. Removing /dev/vg1 must take vg1-lv1 and vg1-lv2, but not
// vg10-lv1, which only shares the prefix, and not control.
TEST_F(LvmRulesSandbox, RemoveDevTakesOnlyItsOwnMapperNodes) {
    lt::replace(sb(), "/sbin/dmsetup");
    for (const char *n : {"vg1-lv1", "vg1-lv2", "vg10-lv1", "control"}) sb().write(std::string("/dev/mapper/") + n, "");
    sb().write("/dev/vg1/lv1", "");
    auto r = sb().call([] {
        KESTLvmRemoveDev("/dev/vg1");
        return 0;
    });
    EXPECT_TRUE(r.exited && r.value == 0) << r.err;
    auto calls = lt::argvs(sb(), "/sbin/dmsetup");
    // The calls are sorted so that the check does not depend on the order in which the nodes were
    // found.
    std::sort(calls.begin(), calls.end());
    EXPECT_EQ(calls, (std::vector<std::vector<std::string>>{{"/sbin/dmsetup", "remove", "vg1-lv1"},
                                                            {"/sbin/dmsetup", "remove", "vg1-lv2"}}));
    EXPECT_EQ(sb().list("/dev/mapper"), (std::vector<std::string>{"control", "vg10-lv1"}));
    // The VG's own /dev directory is removed as well.
    EXPECT_FALSE(sb().exists("/dev/vg1"));
}

// The pvs report has the fields PV, VG and LV separated by colons. It holds a line for md20, a PV
// that only shares md2's prefix, a free segment of md2, and md2's LV named lv.
TEST_F(LvmRulesSandbox, RmLvPathActsOnExactlyThatPv) {
    StandIn pvs;
    pvs.out = "  /dev/md20:vg20:lv:\n"
              "  /dev/md2:vg1::\n"
              "  /dev/md2:vg1:lv:\n";
    lt::replace(sb(), "/sbin/pvs", pvs);
    for (const char *t : {"/sbin/lvremove", "/sbin/vgremove", "/sbin/pvremove"}) lt::replace(sb(), t);
    lt::umount_wrapper(sb());
    // Three mounts are set up: a snapshot in vg1, a snapshot in vg20 on md20, and vg1's LV itself.
    sb().tmpfs("/volume1/@snap1", 1 << 20, "/dev/vg1/lvs1");
    sb().tmpfs("/volume20/@snap1", 1 << 20, "/dev/vg20/lvs1");
    sb().tmpfs("/volume1/@plain", 1 << 20, "/dev/vg1/lv");  // the LV itself: not a snapshot
    auto r = sb().call([] {
        // The library's waits are replaced by one that returns at once.
        kest::test::set_sleeper([](unsigned) {});
        return KESTLvmRmLvPath("/dev/md2");
    });
    EXPECT_TRUE(r.exited && r.value == 0) << r.err;
    // Only the vg1 snapshot is unmounted, with -f -k. The wrapper records the call and then runs
    // the real umount -f.
    EXPECT_EQ(lt::argvs(sb(), "/bin/umount"), (std::vector<std::vector<std::string>>{
                                                  {"/bin/umount", "-f", "-k", "/volume1/@snap1"}}));
    // The snapshot's mount point directory is removed after the unmount.
    EXPECT_FALSE(sb().exists("/volume1/@snap1"));
    // The snapshot is removed before the LV it belongs to, and only then are vg1 and md2 removed.
    EXPECT_EQ(lt::argvs(sb(), "/sbin/lvremove"), (std::vector<std::vector<std::string>>{
                                                     {"/sbin/lvremove", "-f", "/dev/vg1/lvs1"},
                                                     {"/sbin/lvremove", "-f", "/dev/vg1/lv"}}));
    EXPECT_EQ(lt::argvs(sb(), "/sbin/vgremove"),
              (std::vector<std::vector<std::string>>{{"/sbin/vgremove", "-f", "/dev/vg1"}}));
    EXPECT_EQ(lt::argvs(sb(), "/sbin/pvremove"),
              (std::vector<std::vector<std::string>>{{"/sbin/pvremove", "-f", "/dev/md2"}}));
    const std::string mounts = sb().run({"/bin/cat", "/proc/mounts"}).out;
    EXPECT_NE(mounts.find("/dev/vg20/lvs1 /volume20/@snap1"), std::string::npos) << "md20's snapshot stays mounted";
    EXPECT_EQ(mounts.find("/dev/vg1/lvs1"), std::string::npos);

    // A PV with only a free segment has no LV: nothing more happens.
    auto none = sb().call([] { return KESTLvmRmLvPath("/dev/md3"); });
    EXPECT_TRUE(none.exited && none.value == 0);
    // The lvremove count is still two, so the second call removed nothing.
    EXPECT_EQ(sb().calls("/sbin/lvremove").size(), 2u);
}

// Only the first line of the lvs output is used, with the spaces around it trimmed.
TEST_F(LvmRulesSandbox, LvUuidFromTheFirstLineTrimmed) {
    lt::replace(sb(), "/sbin/lvs", StandIn{0, "  Xy12Ab-cd34  \nnext\n", "", false, ""});
    auto r = sb().call([] {
        char uuid[64] = "";
        REQUIRE(KESTLvmLvUUIDGet("/dev/vg1/volume_1", uuid, sizeof uuid) == 0);
        REQUIRE(std::strcmp(uuid, "Xy12Ab-cd34") == 0);
        return 0;
    });
    EXPECT_TRUE(r.exited && r.value == 0) << r.err;
    EXPECT_EQ(lt::argvs(sb(), "/sbin/lvs"), (std::vector<std::vector<std::string>>{
                                                {"/sbin/lvs", "--noheading", "-o", "lv_uuid", "/dev/vg1/volume_1"}}));
}

TEST_F(LvmRulesSandbox, UnsafeNamesAreRefusedBeforeAnyTool) {
    for (const char *t : {"/sbin/pvs", "/sbin/lvs", "/sbin/lvremove", "/sbin/vgremove", "/sbin/pvremove", "/sbin/dmsetup"})
        lt::replace(sb(), t);
    sb().standin("/bin/rm");
    auto r = sb().call([] {
        char out[256];
        REQUIRE(KESTLvmGetLvPath("/dev/md2;x", out, sizeof out) == -1);
        REQUIRE(KLIBCErrorGet() == KLIB_ERR_INVALID_ARG);
        // An unsafe PV path is treated as a PV without an LV, so the call returns 0 and does
        // nothing.
        REQUIRE(KESTLvmRmLvPath("/dev/md2 /etc") == 0);  // no LV found: nothing to do
        REQUIRE(KESTLvmPvRemove("/dev/md2;x") == -1);
        REQUIRE(KESTLvmVgRemove("/dev/vg1 /etc") == -1);
        REQUIRE(KLIBCErrorGet() == KLIB_ERR_INVALID_ARG);
        // /dev/vgdata is refused because a VG path must be vg followed by digits, as in the
        // path-parse table.
        REQUIRE(KESTLvmVgRemove("/dev/vgdata") == -1);
        REQUIRE(KESTLvmLvRemove("/dev/vg1", "..") == -1);
        REQUIRE(KESTLvmLvRemove("/dev/vg1", "lv;x") == -1);
        REQUIRE(KESTLvmLvUUIDGet("/dev/vg1/../../etc", out, sizeof out) == -1);
        KESTLvmRemoveDev("/dev/vg1 /etc");
        // Like RmLvPath, Remove returns 0 on a bad path without touching anything.
        REQUIRE(KESTLvmRemove("/dev/vg1;x", nullptr) == 0);
        return 0;
    });
    EXPECT_TRUE(r.exited && r.value == 0) << r.err;
    for (const char *t : {"/sbin/pvs", "/sbin/lvs", "/sbin/lvremove", "/sbin/vgremove", "/sbin/pvremove",
                          "/sbin/dmsetup", "/bin/rm"})
        EXPECT_TRUE(sb().calls(t).empty()) << t;
    // The refusals are logged as "Bad parameters".
    EXPECT_FALSE(log_matching(sb(), "Bad parameters").empty());
}

// The VG report has a malformed line before vg1, and the pv_name query answers /dev/md2.
TEST_F(LvmRulesSandbox, CountIsTheVgsListedNotTheLinesRead) {
    lt::model(sb());
    StandIn vgs;
    vgs.script = "case \"$*\" in *vg_uuid*) echo '  broken|line'; echo '  vg1|u1|8B|4B|4B' ;;"
                 " *pv_name*) echo '  /dev/md2' ;; esac; exit 0";
    lt::replace(sb(), "/sbin/vgs", vgs);
    auto r = sb().call([] {
        LVM_VG_SB_LIST *list = nullptr;
        const int n = KESTLvmVgSbEnum(&list);
        REQUIRE(list && !list->next && std::strcmp(list->sb->szName, "vg1") == 0);
        REQUIRE(KLIBCSzListGet(list->sb->pPVList, 0) && std::strcmp(KLIBCSzListGet(list->sb->pPVList, 0), "/dev/md2") == 0);
        KESTLvmVgSbListFree(list);
        // The count must be 1, not 2, because the broken line is skipped and does not count. A
        // wrong count n comes back as 100+n so that it shows in the result.
        return n == 1 ? 0 : 100 + n;
    });
    EXPECT_TRUE(r.exited && r.value == 0) << r.value << r.err;
    // The skipped line is logged exactly once.
    EXPECT_EQ(log_matching(sb(), "Failed to get lv_name lv_uuid from '  broken|line'").size(), 1u);
}
