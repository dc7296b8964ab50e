// Volume groups and physical volumes as the real LVM2 tools report them on
// loop-backed disks.
#include <cstring>
#include <string>

#include "kestcore.h"
#include "lvm_fixture.hpp"

using kest::appliance::SandboxTest;
namespace lt = kest::lvm_test;

// Fixture for the tests that drive the real LVM2 tools: each test starts with two loop-backed PVs,
// each holding its own VG (vg1 on /dev/sdb, data on /dev/sdc), while the LV-listing reports come
// from sample files.
class LvmRealSandbox : public SandboxTest {
protected:
    // The order matters: model() answers the RAID-support query, and tools() writes lvm.conf and
    // the lock directory that the real pvcreate and vgcreate need. Only then does real_vg() create
    // the PVs and VGs.
    void prepare_sandbox() override {
        lt::model(sb());
        lt::tools(sb());
        lt::real_vg(sb(), "/dev/sdb", "vg1");
        lt::real_vg(sb(), "/dev/sdc", "data");
    }
};

// Checks that the installed vgs accepts these report options. With --unit b, sizes come back as
// byte counts with a B suffix, so vg1's line ends in free space followed by the 4 MiB extent,
// 4194304B.
TEST_F(LvmRealSandbox, RealVgsAcceptsTheReportOptions) {
    auto r = sb().run({"/sbin/lvm", "vgs", "--noheading", "-o", "vg_name,vg_uuid,vg_size,vg_free,vg_extent_size",
                       "--separator", "|", "--unit", "b"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("vg1|"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("B|4194304B"), std::string::npos) << r.out;
}

namespace {

// One line per VG: name path uuid-length size free extent PVs... | LVs...
std::string vg_lines(const LVM_VG_SB_LIST *list) {
    // The UUID is shown only by its length, because real vgcreate generates a new one on each run.
    // Size, free space and extent size are byte counts.
    std::string text;
    for (; list; list = list->next) {
        const LVM_VG_SB *v = list->sb;
        text += std::string(v->szName) + " " + v->szPath + " " + std::to_string(std::strlen(v->szUUID)) + " " +
                std::to_string(v->size) + " " + std::to_string(v->free) + " " + std::to_string(v->extentSize);
        // The PV paths come from the VG's string list, read up to its nItem count.
        for (int i = 0; i < v->pPVList->nItem; ++i) text += std::string(" ") + v->pPVList->items[i];
        text += " |";
        // The LVs form a singly linked list, so a VG without LVs ends its line right after the
        // "|".
        for (const LVM_LV_INFO *lv = v->pLVs; lv; lv = lv->next)
            text += std::string(" ") + lv->szName + "=" + lv->szPath + ":" + lv->szUUID + ":" + std::to_string(lv->size);
        text += "\n";
    }
    return text;
}

}  // namespace

TEST_F(LvmRealSandbox, VolumeGroupsWithTheirPvsAndLvs) {
    sb().write(std::string(lt::kSamples) + "/vgs-lvs-vg1",
               "  volume_1|AAAAAA-1111-2222-3333-4444-5555-666666|4194304\n"
               "  lvs1|BBBBBB-1111-2222-3333-4444-5555-666666|4194304\n");
    // The library runs in the sandboxed child. Its text is written to stdout so that the parent
    // can compare r.out, and the lambda's return value becomes r.value.
    auto r = sb().call([] {
        LVM_VG_SB_LIST *list = nullptr;
        const int n = KESTLvmVgSbEnum(&list);
        const std::string text = vg_lines(list);
        (void)!::write(1, text.data(), text.size());
        LVM_VG_SB *found = nullptr;
        // The expected output below lists vg1 first, so the second entry is data. Its generated
        // UUID then becomes the search key.
        const std::string uuid = list && list->next ? list->next->sb->szUUID : "";
        LVM_VG_SEARCH by_uuid{uuid.c_str(), nullptr};
        REQUIRE(KESTLvmVgSbListSearch(list, &by_uuid, &found) == 1 && std::strcmp(found->szName, "data") == 0);
        // With a null UUID, the search matches on the PV path instead.
        LVM_VG_SEARCH by_pv{nullptr, "/dev/sdb"};
        REQUIRE(KESTLvmVgSbListSearch(list, &by_pv, &found) == 1 && std::strcmp(found->szName, "vg1") == 0);
        // Neither key matches, because /dev/sdb1 is not /dev/sdb. The search must return 0 and
        // also reset found to null.
        LVM_VG_SEARCH none{"no-such-uuid", "/dev/sdb1"};
        REQUIRE(KESTLvmVgSbListSearch(list, &none, &found) == 0 && found == nullptr);
        KESTLvmVgSbListFree(list);
        return n;
    });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.value, 2);
    // 16 MiB disks of 4 MiB extents, one MiB of metadata: three extents each.
    EXPECT_EQ(r.out, "vg1 /dev/vg1 38 12582912 12582912 4194304 /dev/sdb | "
                     "volume_1=/dev/vg1/volume_1:AAAAAA-1111-2222-3333-4444-5555-666666:4194304 "
                     "lvs1=/dev/vg1/lvs1:BBBBBB-1111-2222-3333-4444-5555-666666:4194304\n"
                     "data /dev/data 38 12582912 12582912 4194304 /dev/sdc |\n");
}

// A third PV, on /dev/sdd, is created without a VG, because an empty VG name makes real_vg stop
// after pvcreate.
TEST_F(LvmRealSandbox, PhysicalVolumesCarryVgPathsOnlyForVgNames) {
    lt::real_vg(sb(), "/dev/sdd", "");
    auto r = sb().call([] {
        LVM_PV_SB_LIST *list = nullptr;
        const int n = KESTLvmPvSbEnum(&list);
        std::string text;
        for (LVM_PV_SB_LIST *p = list; p; p = p->next)
            text += std::string(p->pv->szPVName) + " [" + p->pv->szVGPath + "] " +
                    std::to_string(std::strlen(p->pv->szVGUUID)) + " " + std::to_string(p->pv->pvCount) + "\n";
        KESTLvmPvSbListFree(list);
        (void)!::write(1, text.data(), text.size());
        return n;
    });
    EXPECT_EQ(r.value, 3);
    // Only vg1 has a vg-number name, so only it gets a VG path. Data's PV still carries a
    // 38-character VG UUID and a count of 1, while the orphan sdd has neither a UUID nor a count.
    EXPECT_EQ(r.out, "/dev/sdd [] 0 0\n/dev/sdc [] 38 1\n/dev/sdb [/dev/vg1] 38 1\n");
}

// After the removal, the real pvs and vgs list nothing, and no vgremove failure has been logged.
TEST_F(LvmRealSandbox, RemoveAllTakesDataDiskVgsAndPvs) {
    auto r = sb().call([] { return KESTLvmRemoveAll(); });
    EXPECT_TRUE(r.exited && r.value == 0) << r.err;
    auto pvs = sb().run({"/sbin/lvm", "pvs", "--noheading", "-o", "pv_name"});
    EXPECT_EQ(pvs.out, "");
    auto vgs = sb().run({"/sbin/lvm", "vgs", "--noheading", "-o", "vg_name"});
    EXPECT_EQ(vgs.out, "") << "data's only PV went with it";
    EXPECT_TRUE(log_matching(sb(), "Failed to vgremove").empty());
}

TEST_F(LvmRealSandbox, RemoveAllEndsWhenAPvNeverGoes) {
    lt::replace(sb(), "/sbin/pvremove", kest::appliance::StandIn{5, "", "", false, ""});
    auto r = sb().call([] { return KESTLvmRemoveAll(); });
    // The call must exit by itself: a retry loop that never ended would show up as a sandbox
    // timeout instead.
    ASSERT_TRUE(r.exited) << "timed out: " << r.timed_out;
    EXPECT_EQ(r.value, -1);
    // Two PVs found on the first pass: three passes at most.
    EXPECT_EQ(sb().calls("/sbin/pvremove").size(), 6u);
    // Each pass tries both PVs, so /dev/sdc fails once per pass. Three passes over two PVs give
    // the six pvremove calls.
    EXPECT_EQ(log_matching(sb(), "Failed to pvremove '/dev/sdc'").size(), 3u);
}
