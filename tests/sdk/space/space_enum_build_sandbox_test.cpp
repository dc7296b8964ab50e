// A mapped space that is being built, over a played array: its size from the
// device, its progress from the array's rebuild counters, and which of its
// flags the build state replaces.
#include <string>

#include "../raid/raid_fixture.hpp"
#include "kestcore.h"
#include "space_fixture.hpp"
#include "space_map_fixture.hpp"

using kest::appliance::SandboxTest;
namespace rt = kest::raid_test;
namespace sm = kest::testing::space_map;

class SpaceEnumBuildSandbox : public SandboxTest {
protected:
    void prepare_sandbox() override {
        sb().write("/etc.defaults/kestinfo.conf", sm::kPorts);
        arrays_ = std::make_unique<rt::MdArrays>(sb());
        rt::PlayedArray md2;
        md2.info = rt::array_info(5, 2);
        md2.bytes = 3ull << 30;
        md2.minor = 2;
        md2.sync = {1, 100, 400};
        rt::sysfs_member(sb(), 2, "sda5", "in_sync", "0");
        rt::sysfs_member(sb(), 2, "sdb5", "in_sync", "1");
        arrays_->add("/dev/md2", md2);
        arrays_->start();
    }
    void TearDown() override {
        arrays_.reset();
        SandboxTest::TearDown();
    }
    void building(int step, int task) {
        sb().write("/tmp/space/space_building_1_0",
                   "pid=1\npath=/volume2\nspace_type=1\ndevice_type=2\nstep=" + std::to_string(step) +
                       "\nbuild_task=" + std::to_string(task) + "\nbuilding_devices=/dev/md2\npool_path=/dev/md2\n");
    }
    // "path size status step flags done/total" of the one volume.
    std::string volume() {
        auto r = sb().call([] {
            SPACE_INFO *list = nullptr;
            const int n = KESTSpaceInfoEnumByType(KEST_SPACE_TYPE_VOLUME, &list);
            std::string text = std::to_string(n);
            for (SPACE_INFO *s = list; s; s = s->next)
                text += std::string(" ") + s->szPath + " " + std::to_string(s->size) + " " +
                        std::to_string(s->status) + " " + std::to_string(s->statusDetail) + " " +
                        std::to_string(s->flags) + " " + std::to_string(s->done) + "/" + std::to_string(s->total);
            (void)!::write(1, text.data(), text.size());
            return 0;
        });
        return r.out;
    }
    std::unique_ptr<rt::MdArrays> arrays_;
};

TEST_F(SpaceEnumBuildSandbox, SizeAndProgressFromTheArray) {
    sb().write(sm::kPath, sm::file(sm::raid_space("/dev/md2", "/volume2", "u2", "raid5")));
    building(5, 3);
    EXPECT_EQ(volume(), "1 /dev/md2 3221225472 3 5 0 100/400");
}

// A space on a group the map records as crashed has flag 4; a build step
// with no flags of its own leaves it, steps 3 and 15 set 8 in its place.
TEST_F(SpaceEnumBuildSandbox, MappedFlagsStayUnlessTheBuildHasSome) {
    sb().write(sm::kPath,
               sm::file("<space path=\"/dev/vg2/volume_2\" reference=\"/volume2\" ><device><lvm path=\"/dev/vg2\" "
                        "uuid=\"VG2\" designed_pv_counts=\"1\" status=\"crashed\" total_size=\"1\" free_size=\"0\" "
                        "pe_size=\"4\"><raids><raid path=\"/dev/md2\" uuid=\"u2\" level=\"raid5\"></raid></raids>"
                        "</lvm></device><reference><volumes><volume path=\"/volume2\" "
                        "dev_path=\"/dev/vg2/volume_2\"></volume></volumes></reference></space>\n"));
    const struct {
        int step;
        int flags;
    } cases[] = {{5, KEST_SPACE_FLAG_VG_ABNORMAL}, {3, KEST_SPACE_FLAG_BUILDING}, {15, KEST_SPACE_FLAG_BUILDING}};
    for (const auto &c : cases) {
        building(c.step, 0);
        EXPECT_EQ(volume(), "1 /dev/vg2/volume_2 1 3 " + std::to_string(c.step) + " " + std::to_string(c.flags) +
                                " 0/0");
    }
}
