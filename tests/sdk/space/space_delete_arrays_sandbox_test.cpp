// Deleting a volume whose group spans two played arrays: the tools in their
// order, the arrays' superblocks cleared, the blocks on every member's disk
// wiped, the map rebuilt.
#include <signal.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "../lvm/lvm_fixture.hpp"
#include "../raid/raid_fixture.hpp"
#include "kestcore.h"
#include "killpoint.hpp"
#include "space_fixture.hpp"
#include "space_map_fixture.hpp"

using kest::appliance::SandboxTest;
using kest::appliance::StandIn;
namespace lt = kest::lvm_test;
namespace rt = kest::raid_test;
namespace sm = kest::testing::space_map;

namespace {

constexpr char kOrder[] = "/tmp/tools.order";
// Index 2*(md-2)+slot picks an array's members. For example, md3 slot 1 gives 2*1+1 = 3, which is
// sdd5, and md2 owns sda5/sdb5.
const std::vector<std::string> kMembers{"sda5", "sdb5", "sdc5", "sdd5"};

// The volume over its group's arrays, in the order given.
std::string volume_map(const std::vector<int> &arrays) {
    // Builds a map holding one volume on /dev/vg3/lv. Its group lists /dev/mdN with uuid "uN" for
    // each N, in the order given; the test parameter varies that order.
    std::string raids;
    for (int md : arrays)
        raids += "<raid path=\"/dev/md" + std::to_string(md) + "\" uuid=\"u" + std::to_string(md) +
                 "\" level=\"raid1\" version=\"1.2\"></raid>";
    return sm::file(
        "<space path=\"/dev/vg3/lv\" reference=\"/volume3\" ><device><lvm path=\"/dev/vg3\" uuid=\"VG3\" "
        "designed_pv_counts=\"2\" status=\"normal\" total_size=\"900\" free_size=\"0\" pe_size=\"4\"><raids>" +
        raids +
        "</raids></lvm></device><reference><volume path=\"/volume3\" dev_path=\"/dev/vg3/lv\"></volume>"
        "</reference></space>\n");
}

using kest::space_test::print;

}  // namespace

class SpaceDeleteArraysSandbox : public SandboxTest,
                                 public ::testing::WithParamInterface<std::vector<int>> {
protected:
    void prepare_sandbox() override {
        lt::model(sb());
        sb().mkdir("/etc/space");
        // Every tool notes its call in one file, so the order across tools shows.
        StandIn note;
        note.script = std::string("echo \"$0 $*\" >> ") + kOrder;
        // mdadm examines the members as carrying their array's uuid.
        StandIn mdadm = note;
        mdadm.script += "; [ \"$1\" = -E ] || exit 0; case \"$2\" in *sda5|*sdb5) u=u2 ;; *sdc5|*sdd5) u=u3 ;; "
                        "*) exit 1 ;; esac; printf '        Version : 1.2\\n     Array UUID : %s\\n' $u";
        lt::replace(sb(), "/sbin/mdadm", mdadm);
        std::string partitions = "major minor  #blocks  name\n\n";
        // /proc/partitions lists each member, all under major 8 minor 5 with 1024 blocks.
        for (const std::string &m : kMembers) partitions += "   8        5       1024 " + m + "\n";
        sb().proc_file("partitions", partitions);
        for (const char *t : {"/sbin/lvremove", "/sbin/vgremove", "/sbin/pvremove", "/sbin/dmsetup",
                              "/sbin/vgs", "/sbin/pvs", "/sbin/lvs"})
            lt::replace(sb(), t, note);
        arrays_ = std::make_unique<rt::MdArrays>(sb());
        // Plays md2 and md3, each with two in_sync members. Every partition and its whole disk get
        // 1 MiB images, since blocks are read from the whole disk.
        for (int md : {2, 3}) {
            rt::PlayedArray a;
            a.info = rt::array_info(1, 2);
            a.bytes = 1ull << 30;
            a.minor = static_cast<unsigned>(md);
            for (int slot = 0; slot < 2; ++slot) {
                const std::string &m = kMembers[static_cast<std::size_t>(2 * (md - 2) + slot)];
                rt::sysfs_member(sb(), md, m, "in_sync", std::to_string(slot));
                sb().raw_image("/dev/" + m, 1u << 20);
                sb().raw_image("/dev/" + m.substr(0, 3), 1u << 20);
            }
            arrays_->add("/dev/md" + std::to_string(md), a);
        }
        arrays_->start();
    }
    void TearDown() override {
        // The played arrays are released before the base teardown runs.
        arrays_.reset();
        SandboxTest::TearDown();
    }
    // "<disk>=<reference or ->" for each member's disk.
    std::string blocks() {
        // Reads each member's whole disk and prints "disk=reference" when the read returns 1, or
        // "-" for anything else. Each entry ends in a space, which the expected strings include.
        return sb()
            .call([] {
                std::string t;
                for (const std::string &m : kMembers) {
                    KEST_BLOCK *k = KESTSpaceBlockAlloc();
                    KESTSpaceBlockReset(k);
                    const std::string disk = "/dev/" + m.substr(0, 3);
                    t += disk + "=" + (KESTSpaceDiskBlockGet(disk.c_str(), k) == 1 ? k->szReference : "-") + " ";
                    KESTSpaceBlockFree(k);
                }
                return print(t);
            })
            .out;
    }
    std::unique_ptr<rt::MdArrays> arrays_;
};

namespace {

// The volume's block on every member's disk.
int blocks_set() {
    // Writes a /volume3 block through all four member partitions, just like the lambda in
    // VolumeOnTwoArraysGoesWhole. It is meant to run inside sb().call.
    KEST_BLOCK *k = KESTSpaceBlockAlloc();
    KESTSpaceBlockReset(k);
    k->type = KEST_SPACE_TYPE_VOLUME;
    kest::space_test::put(k->szReference, "/volume3");
    KLIB_SZ_LIST *m = KLIBCSzListAlloc(512);
    for (const std::string &d : kMembers) KLIBCSzListPush(&m, ("/dev/" + d).c_str());
    const int rc = KESTSpaceDiskBlockSet(m, k);
    KLIBCSzListFree(m);
    KESTSpaceBlockFree(k);
    return rc;
}

}  // namespace

TEST_P(SpaceDeleteArraysSandbox, VolumeOnTwoArraysGoesWhole) {
    sb().write(sm::kPath, volume_map(GetParam()));
    auto set = sb().call([] {
        KEST_BLOCK *k = KESTSpaceBlockAlloc();
        KESTSpaceBlockReset(k);
        k->type = KEST_SPACE_TYPE_VOLUME;
        kest::space_test::put(k->szReference, "/volume3");
        KLIB_SZ_LIST *m = KLIBCSzListAlloc(512);
        for (const std::string &d : kMembers) KLIBCSzListPush(&m, ("/dev/" + d).c_str());
        const int rc = KESTSpaceDiskBlockSet(m, k);
        KLIBCSzListFree(m);
        KESTSpaceBlockFree(k);
        return rc;
    });
    ASSERT_EQ(set.value, 0) << set.err;
    ASSERT_EQ(blocks(), "/dev/sda=/volume3 /dev/sdb=/volume3 /dev/sdc=/volume3 /dev/sdd=/volume3 ");

    // Deletes by the LV path, not by the reference.
    auto r = sb().call([] { return KESTSpaceDeleteByPath("/dev/vg3/lv"); });
    EXPECT_EQ(r.value, 0) << r.err;
    // The group goes before the arrays under it, each array stopped (and
    // its members cleared) in the map's order; queries are left out here.
    std::vector<std::string> changes;
    // With no tool run the log may be missing, and the empty order then fails the compare.
    const std::string order = sb().exists(kOrder) ? sb().read(kOrder) : "";
    // Splits the log on newlines; a last line without '\n' is not collected.
    for (std::size_t at = 0, nl; (nl = order.find('\n', at)) != std::string::npos; at = nl + 1) {
        const std::string line = order.substr(at, nl - at);
        // rfind(x, 0) is 0 only when the line starts with x. A nonzero result for all four means a
        // changing call, so queries and mdadm -E are dropped.
        if (line.rfind("/sbin/vgs ", 0) && line.rfind("/sbin/pvs ", 0) && line.rfind("/sbin/lvs ", 0) &&
            line.rfind("/sbin/mdadm -E ", 0))
            changes.push_back(line);
    }
    // Expected order: vgremove, then pvremove on each array in map order, then for each array
    // mdadm -S followed by zeroing its two members.
    std::vector<std::string> want{"/sbin/vgremove -f /dev/vg3"};
    for (int md : GetParam()) want.push_back("/sbin/pvremove -ff -y /dev/md" + std::to_string(md));
    for (int md : GetParam()) {
        want.push_back("/sbin/mdadm -S /dev/md" + std::to_string(md));
        const std::size_t first = 2 * static_cast<std::size_t>(md - 2);
        for (std::size_t slot = first; slot < first + 2; ++slot)
            want.push_back("/sbin/mdadm --zero-superblock /dev/" + kMembers[slot]);
    }
    EXPECT_EQ(changes, want) << order;
    EXPECT_EQ(blocks(), "/dev/sda=- /dev/sdb=- /dev/sdc=- /dev/sdd=- ");
    const std::string map = sb().read(sm::kPath);
    EXPECT_EQ(map.find("/volume3"), std::string::npos) << map;
    EXPECT_EQ(map.find("/dev/vg3"), std::string::npos) << map;
}

// Runs once per array order, named md2First or md3First after the first array.
INSTANTIATE_TEST_SUITE_P(Orders, SpaceDeleteArraysSandbox,
                         ::testing::Values(std::vector<int>{2, 3}, std::vector<int>{3, 2}),
                         [](const ::testing::TestParamInfo<std::vector<int>> &i) {
                             return "md" + std::to_string(i.param[0]) + "First";
                         });

// Reuses the fixture's setup under TEST_F. Its test builds the map from {2, 3} itself and never
// reads a parameter.
class SpaceDeleteArraysKill : public SpaceDeleteArraysSandbox {};

// The deletion killed before each of its writes, renames and syncs: every
// disk's block and the map are whole, old or new, and the deletion called
// again finishes it.
TEST_F(SpaceDeleteArraysKill, KilledAtEveryWriteTheNextDeletionFinishesIt) {
    // before is the map as written. after comes from one uninterrupted deletion, so each killed
    // run is judged against both.
    const std::string before = volume_map({2, 3});
    const auto deleted = [this] {
        EXPECT_EQ(blocks(), "/dev/sda=- /dev/sdb=- /dev/sdc=- /dev/sdd=- ");
        const std::string map = sb().read(sm::kPath);
        EXPECT_EQ(map.find("/volume3"), std::string::npos) << map;
        return map;
    };
    sb().write(sm::kPath, before);
    ASSERT_EQ(sb().call([] { return blocks_set(); }).value, 0);
    ASSERT_EQ(sb().call([] { return KESTSpaceDeleteByPath("/dev/vg3/lv"); }).value, 0);
    const std::string after = deleted();
    // The first callback restores the map and blocks, arms kill point k in the child and deletes.
    // It returns true only for a SIGKILL death and otherwise expects a clean 0 exit. The second
    // callback inspects the state left by that kill.
    const int points = kest::test::each_kill_point(
        [&](int k) {
            sb().write(sm::kPath, before);
            EXPECT_EQ(sb().call([] { return blocks_set(); }).value, 0);
            auto r = sb().call([k] {
                kest_killpoint_arm(k);
                return KESTSpaceDeleteByPath("/dev/vg3/lv");
            });
            if (r.signal == SIGKILL) return true;
            EXPECT_TRUE(r.exited && r.value == 0) << k << " " << r.err;
            return false;
        },
        [&](int k) {
            SCOPED_TRACE("killed at " + std::to_string(k));
            // Each disk alone must show either the old /volume3 or "-". Disks may differ from one
            // another after a kill.
            for (const std::string &b : {std::string("sda"), std::string("sdb"), std::string("sdc"), std::string("sdd")}) {
                const std::string all = blocks();
                EXPECT_TRUE(all.find("/dev/" + b + "=/volume3 ") != std::string::npos ||
                            all.find("/dev/" + b + "=- ") != std::string::npos)
                    << all;
            }
            const std::string map = sb().read(sm::kPath);
            // The map must match one whole text exactly, before or after, with nothing in between.
            EXPECT_TRUE(map == before || map == after) << map;
            // Rerunning the deletion from any killed state must succeed and end in the same map
            // and blocks as the uninterrupted run.
            EXPECT_EQ(sb().call([] { return KESTSpaceDeleteByPath("/dev/vg3/lv"); }).value, 0);
            EXPECT_EQ(deleted(), after);
        });
    EXPECT_GT(points, 3);
}
