// The rebuild of the map over played arrays whose members carry real md
// superblocks (read by mdadm) and metadata blocks on their loop disks, with
// the volume groups as the LVM report stand-in gives them.
#include <string>
#include <vector>

#include "../lvm/lvm_fixture.hpp"
#include "../raid/raid_fixture.hpp"
#include "kestcore.h"
#include "space_fixture.hpp"
#include "space_map_fixture.hpp"

using kest::appliance::SandboxTest;
using kest::appliance::StandIn;
namespace lt = kest::lvm_test;
namespace rt = kest::raid_test;
namespace sm = kest::testing::space_map;

namespace {

constexpr char kSamples[] = "/.kest-samples";

// What one member-disk block says.
struct Block {
    int type = KEST_SPACE_TYPE_VOLUME;
    std::string reference, description, reuse;
    std::string vg, vg_uuid;  // a group when vg is set
    int designed = 0;
    std::vector<std::string> uuids;
};

}  // namespace

class SpaceRebuildArraysSandbox : public SandboxTest {
protected:
    void prepare_sandbox() override {
        lt::model(sb());
        sb().mkdir(kSamples);
        StandIn vgs;
        vgs.script = std::string("case \"$*\" in *lv_name*) f=") + kSamples +
                     "/lvs-${2##*/} ;; *) f=" + kSamples + "/vgs ;; esac; [ -f \"$f\" ] && cat \"$f\"; exit 0";
        lt::replace(sb(), "/sbin/vgs", vgs);
        arrays_ = std::make_unique<rt::MdArrays>(sb());
    }
    void TearDown() override {
        arrays_.reset();
        SandboxTest::TearDown();
    }
    // md<n> of the members given (partitions, or whole disks for 101 and
    // up), each with a real superblock of the array's uuid; a partition's
    // disk is an image of its own, where the block goes.
    void array(int md, int level, const std::vector<std::string> &members, const std::string &uuid) {
        rt::PlayedArray a;
        a.info = rt::array_info(level, static_cast<int>(members.size()));
        a.bytes = 1ull << 30;
        a.minor = static_cast<unsigned>(md);
        int slot = 0;
        for (const std::string &m : members) {
            rt::sysfs_member(sb(), md, m, "in_sync", std::to_string(slot));
            kest::testing::MdMember sb_member;
            sb_member.uuid = uuid;
            sb_member.level = level;
            sb_member.raid_disks = static_cast<int>(members.size());
            sb_member.role = slot++;
            rt::member_image(sb(), m, kest::testing::md_superblock_1_2(sb_member));
            if (md <= 100) sb().raw_image("/dev/" + m.substr(0, 3), 1u << 20);
        }
        arrays_->add("/dev/md" + std::to_string(md), a);
    }
    void block(const std::vector<std::string> &members, const Block &b) {
        auto r = sb().call([&] {
            KEST_BLOCK *k = KESTSpaceBlockAlloc();
            KESTSpaceBlockReset(k);
            k->type = static_cast<uint32_t>(b.type);
            kest::space_test::put(k->szReference, b.reference);
            kest::space_test::put(k->szDescription, b.description);
            kest::space_test::put(k->szReuseSpaceId, b.reuse);
            if (!b.vg.empty()) {
                k->hasVG = 1;
                kest::space_test::put(k->szVGPath, b.vg);
                kest::space_test::put(k->szVGUUID, b.vg_uuid);
                k->designedPVCount = static_cast<uint32_t>(b.designed);
            }
            for (const std::string &u : b.uuids) KLIBCSzListPush(&k->pRaidUUIDs, u.c_str());
            KLIB_SZ_LIST *m = KLIBCSzListAlloc(512);
            for (const std::string &d : members) KLIBCSzListPush(&m, ("/dev/" + d).c_str());
            const int rc = KESTSpaceDiskBlockSet(m, k);
            KLIBCSzListFree(m);
            KESTSpaceBlockFree(k);
            return rc;
        });
        ASSERT_EQ(r.value, 0) << r.err;
    }
    int dump() {
        arrays_->start();
        auto r = sb().call([] { return KESTSpaceMapFileDump(); });
        EXPECT_TRUE(r.exited) << r.err;
        return r.value;
    }
    std::string map() { return sb().read(sm::kPath); }
    std::string metas() { return sb().read("/tmp/space/space_meta.status"); }
    std::unique_ptr<rt::MdArrays> arrays_;
};

constexpr char kU2[] = "22222222:22222222:22222222:22222222";
constexpr char kU3[] = "33333333:33333333:33333333:33333333";
constexpr char kU4[] = "44444444:44444444:44444444:44444444";
constexpr char kU101[] = "10110110:10110110:10110110:10110110";

TEST_F(SpaceRebuildArraysSandbox, VolumeAndPoolFromTheirBlocks) {
    array(2, 5, {"sda5", "sdb5"}, kU2);
    array(3, 1, {"sdc5", "sdd5"}, kU3);
    array(4, 1, {"sde5", "sdf5"}, kU4);
    block({"sda5", "sdb5"}, {KEST_SPACE_TYPE_VOLUME, "/volume2", "family photos", "R2", "", "", 0, {kU2}});
    const Block pool{KEST_SPACE_TYPE_POOL, "", "the pool", "P1", "/dev/vg1", "VGU1", 2, {kU4, kU3}};
    block({"sdc5", "sdd5"}, pool);
    block({"sde5", "sdf5"}, pool);
    sb().write(std::string(kSamples) + "/vgs", "  vg1|VGU1|12582912B|4194304B|4194304B\n");
    sb().write(std::string(kSamples) + "/lvs-vg1",
               "  volume_1|AAAAAA-1111-2222-3333-4444-5555-666666|4194304\n"
               "  iscsi_0|BBBBBB-1111-2222-3333-4444-5555-666666|4194304\n");
    sb().write("/dev/vg1/" KEST_POOL_META_LV,
               kest::space_test::pool_store(1, 2, {{"volume_1", "my films"}, {"iscsi_0", "iqn.t0"}}));
    EXPECT_EQ(dump(), 2);
    EXPECT_EQ(map(), "");
    EXPECT_EQ(kest::space_test::schema_errors(map()), "");
    EXPECT_EQ(metas(), "");
}
