// Enumeration over a map file and played arrays: the logical volumes of a
// pool as spaces of their own, device types from array numbers, and the
// build state merged into mapped spaces.
#include <string>

#include "../raid/raid_fixture.hpp"
#include "kestcore.h"
#include "space_fixture.hpp"
#include "space_map_fixture.hpp"

using kest::appliance::Sandbox;
using kest::appliance::SandboxTest;
namespace sm = kest::testing::space_map;
using kest::raid_test::array_info;
using kest::raid_test::MdArrays;
using kest::raid_test::PlayedArray;
using kest::raid_test::sysfs_member;

// The fixture has md2, a 1 GiB raid5 of sda5 and sdb5, and md101, a 2 GiB raid1 of sdc and sdd,
// plus the ports config. Each test writes its own map.
class SpaceEnumSandbox : public SandboxTest {
protected:
    void prepare_sandbox() override {
        sb().write("/etc.defaults/kestinfo.conf", sm::kPorts);
        arrays_ = std::make_unique<MdArrays>(sb());
        // md2: raid5 of partitions 5; md101: raid1 of whole disks.
        PlayedArray md2;
        md2.info = array_info(5, 2);
        md2.bytes = 1ull << 30;
        sysfs_member(sb(), 2, "sda5", "in_sync", "0");
        sysfs_member(sb(), 2, "sdb5", "in_sync", "1");
        PlayedArray md101;
        md101.info = array_info(1, 2);
        md101.bytes = 2ull << 30;
        sysfs_member(sb(), 101, "sdc", "in_sync", "0");
        sysfs_member(sb(), 101, "sdd", "in_sync", "1");
        arrays_->add("/dev/md2", md2);
        arrays_->add("/dev/md101", md101);
        arrays_->start();
    }
    void TearDown() override {
        arrays_.reset();
        SandboxTest::TearDown();
    }
    // Wraps the given space elements into a complete map file at the map path.
    void map(const std::string &spaces) {
        sb().write(sm::kPath, sm::file(spaces));
    }
    // "path dev_path reference type device_type flags status" per space.
    std::string listed(int mask, int *count) {
        // The line lists 7 fields, but an eighth is printed after them: the group copy's refs, or
        // 0 when the space has no group.
        auto r = sb().call([mask] {
            SPACE_INFO *list = nullptr;
            const int n = KESTSpaceInfoEnumByType(mask, &list);
            std::string text;
            for (SPACE_INFO *s = list; s; s = s->next)
                text += std::string(s->szPath) + " " + s->szDevPath + " " + s->szReference + " " +
                        std::to_string(s->type) + " " + std::to_string(s->deviceType) + " " +
                        std::to_string(s->flags) + " " + std::to_string(s->status) + " " +
                        std::to_string(s->pVG ? s->pVG->refs : 0) + "\n";
            // The list is freed inside the child, after its fields have been copied into text.
            KESTSpaceInfoFree(list);
            (void)!::write(1, text.data(), text.size());
            return n;
        });
        *count = r.exited ? r.value : -100;
        return r.out;
    }
    std::unique_ptr<MdArrays> arrays_;
};

namespace {

// Pool vg1 on md2 with two logical volumes: volume_1, referred to as /volume1, and iscsi_0,
// referred to as iqn.t0.
const char kPool[] =
    "<space path=\"/dev/vg1\" reference=\"@storage_pool\" ><device><lvm path=\"/dev/vg1\" uuid=\"VG1\" "
    "designed_pv_counts=\"1\" status=\"normal\" total_size=\"900\" free_size=\"100\" pe_size=\"4\"><raids>"
    "<raid path=\"/dev/md2\" uuid=\"u2\" level=\"raid5\" version=\"1.2\"></raid></raids></lvm></device>"
    "<reference><volumes><volume path=\"/volume1\" dev_path=\"/dev/vg1/volume_1\"></volume></volumes>"
    "<iscsitrgs><iscsitrg path=\"iqn.t0\" dev_path=\"/dev/vg1/iscsi_0\"></iscsitrg></iscsitrgs></reference>"
    "</space>\n";

}  // namespace

TEST_F(SpaceEnumSandbox, PoolVolumesAreSpacesOfTheirOwn) {
    map(kPool);
    int n = 0;
    // When only volumes are asked for, volume_1 is a space whose dev path is the group, and its
    // group copy has refs 1.
    EXPECT_EQ(listed(KEST_SPACE_TYPE_VOLUME, &n), "/dev/vg1/volume_1 /dev/vg1 /volume1 1 1 0 1 1\n");
    EXPECT_EQ(n, 1);
    // Mask 31 lists both logical volumes (types 1 and 2) and then the pool (type 4). The two
    // volume lines show refs 2, and the pool line shows 1.
    EXPECT_EQ(listed(31, &n),
              "/dev/vg1/volume_1 /dev/vg1 /volume1 1 1 0 1 2\n"
              "/dev/vg1/iscsi_0 /dev/vg1 iqn.t0 2 1 0 1 2\n"
              "/dev/vg1 /dev/vg1 /dev/vg1 4 1 0 1 1\n")
        << "the two volume records share one copy of the group";
    EXPECT_EQ(n, 3);
}

TEST_F(SpaceEnumSandbox, DeviceTypesFollowTheArrayNumbers) {
    // The expected device types are 4 for md101, 5 for the two-array group vg2, and 2 for md2 and
    // md9. vg2, mapped as crashed, gets flags 4 and keeps its own path as its dev path.
    map(sm::raid_space("/dev/md101", "/volumeX1", "a") +
        "<space path=\"/dev/vg2/lv\" reference=\"/volume2\" ><device><lvm path=\"/dev/vg2\" uuid=\"VG2\" "
        "designed_pv_counts=\"2\" status=\"crashed\" total_size=\"1\" free_size=\"0\" pe_size=\"4\"><raids>"
        "<raid path=\"/dev/md101\" uuid=\"a\" level=\"raid1\"></raid><raid path=\"/dev/md2\" uuid=\"b\" "
        "level=\"raid5\"></raid></raids></lvm></device><reference><volumes></volumes></reference></space>\n" +
        sm::raid_space("/dev/md2", "/volume3", "b", "raid5") +
        "<space path=\"/dev/md9\" reference=\"/volume9\" ><device><raid path=\"/dev/md9\" uuid=\"c\" "
        "level=\"raid1\"></raid></device><reference></reference></space>\n");
    int n = 0;
    EXPECT_EQ(listed(KEST_SPACE_TYPE_VOLUME, &n),
              "/dev/md101 /dev/md101 /volumeX1 1 4 0 1 0\n"
              "/dev/vg2/lv /dev/vg2/lv /volume2 1 5 4 1 1\n"
              "/dev/md2 /dev/md2 /volume3 1 2 0 1 0\n"
              "/dev/md9 /dev/md9 /volume9 1 2 0 1 0\n")
        << "an absent array is left out; a group not in normal state sets flag 4";
    EXPECT_EQ(n, 4);
}

// A build record for /volume1 at step 5, with pool /dev/vg1, changes the status to 3. Flags stay 0
// and refs stay 1.
TEST_F(SpaceEnumSandbox, BuildStateMergesIntoTheMappedSpace) {
    map(kPool);
    // Build step 5 of the pool's volume: flags 0, so the mapped flags stay.
    sb().write("/tmp/space/space_building_1_0",
               "pid=1\npath=/volume1\nspace_type=1\ndevice_type=1\nstep=5\nbuild_task=0\npool_path=/dev/vg1\n");
    int n = 0;
    EXPECT_EQ(listed(KEST_SPACE_TYPE_VOLUME, &n), "/dev/vg1/volume_1 /dev/vg1 /volume1 1 1 0 3 1\n");
    EXPECT_EQ(n, 1);
}

TEST_F(SpaceEnumSandbox, EmptyPathsNeverMatchInTheMerge) {
    // A volume being built without RAID groups has no path; a mapped space
    // without one is not that volume.
    map(sm::disk_space("", "/volume7"));
    // The build record names pool /dev/vg9, which no mapped space has, so only a match on empty
    // paths could join it to the mapped space.
    sb().write("/tmp/space/space_building_1_0",
               "pid=1\npath=/volume1\nspace_type=1\ndevice_type=1\nstep=5\nbuild_task=0\npool_path=/dev/vg9\n");
    int n = 0;
    // The empty path and dev path leave two leading spaces. The mapped space keeps status 1, and
    // no build space is added.
    EXPECT_EQ(listed(KEST_SPACE_TYPE_VOLUME, &n), "  /volume7 1 2 0 1 0\n");
    EXPECT_EQ(n, 1);
}
