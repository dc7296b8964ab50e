// The rebuild of the map over played arrays whose members carry real md
// superblocks (read by mdadm) and metadata blocks on their loop disks, with
// the volume groups as the LVM report stand-in gives them.
#include <map>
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

// Directory in the sandbox holding the report lines that the script replacing vgs prints.
constexpr char kSamples[] = "/.kest-samples";

// What one member-disk block says.
struct Block {
    // Mirrors the KEST_BLOCK fields that block() writes to member disks; the type starts as a
    // volume.
    int type = KEST_SPACE_TYPE_VOLUME;
    std::string reference, description, reuse;
    std::string vg, vg_uuid;  // a group when vg is set
    // Written as designedPVCount, and, like vg_uuid, only when vg is set.
    int designed = 0;
    // Pushed into pRaidUUIDs in this order, so a test can name the arrays in an order other than
    // the report's.
    std::vector<std::string> uuids;
};

}  // namespace

// Plays md arrays with real superblocks and per-disk blocks, and answers LVM reports from sample
// files; dump() then rebuilds the map over them.
class SpaceRebuildArraysSandbox : public SandboxTest {
protected:
    // Models the system and puts a script in place of /sbin/vgs that picks its reply by its
    // arguments. Only then does it create the played arrays.
    void prepare_sandbox() override {
        lt::model(sb());
        sb().mkdir(kSamples);
        StandIn vgs;
        // Arguments naming lv_name print lvs-<last path part of argument 2>, for example lvs-vg1
        // for /dev/vg1. Arguments naming pv_name print pvs-<last path part of argument 4>, and
        // anything else prints vgs. A missing file prints nothing and still exits 0, so a group
        // with no sample reports empty instead of failing.
        vgs.script = std::string("case \"$*\" in *lv_name*) f=") + kSamples +
                     "/lvs-${2##*/} ;; *pv_name*) f=" + kSamples + "/pvs-${4##*/} ;; *) f=" + kSamples +
                     "/vgs ;; esac; [ -f \"$f\" ] && cat \"$f\"; exit 0";
        lt::replace(sb(), "/sbin/vgs", vgs);
        arrays_ = std::make_unique<rt::MdArrays>(sb());
    }
    // The played arrays are dropped before the sandbox's own teardown runs.
    void TearDown() override {
        arrays_.reset();
        SandboxTest::TearDown();
    }
    // md<n> of the members given (partitions, or whole disks for 101 and
    // up), each with a real superblock of the array's uuid; a partition's
    // disk is an image of its own, where the block goes.
    void array(int md, int level, const std::vector<std::string> &members, const std::string &uuid,
               const std::string &disk_block = "") {
        rt::PlayedArray a;
        a.info = rt::array_info(level, static_cast<int>(members.size()));
        // Every array is played as 1 GiB.
        a.bytes = 1ull << 30;
        a.minor = static_cast<unsigned>(md);
        int slot = 0;
        for (const std::string &m : members) {
            rt::sysfs_member(sb(), md, m, "in_sync", std::to_string(slot));
            kest::testing::MdMember sb_member;
            sb_member.uuid = uuid;
            sb_member.level = level;
            sb_member.raid_disks = static_cast<int>(members.size());
            // Roles follow the order of members, starting at 0, matching the sysfs slot written
            // above.
            sb_member.role = slot++;
            rt::member_image(sb(), m, kest::testing::md_superblock_1_2(sb_member));
            // Whole-disk arrays (numbers over 100) stop after the superblock: their disks get no
            // image and therefore no block.
            if (md > 100) continue;
            std::vector<kest::appliance::Sandbox::ImageBlock> blocks;
            if (!disk_block.empty()) blocks.push_back({KEST_BLOCK_OFFSET, disk_block});
            // The first three characters name the disk, so member sda5 writes a 1 MiB image at
            // /dev/sda, with disk_block at KEST_BLOCK_OFFSET when one is given. Each member of
            // these arrays lies on a disk of its own.
            sb().raw_image("/dev/" + m.substr(0, 3), 1u << 20, blocks);
        }
        arrays_->add("/dev/md" + std::to_string(md), a);
    }
    // Builds a KEST_BLOCK from b inside the sandbox and writes it to every listed member through
    // KESTSpaceDiskBlockSet, with names prefixed by /dev/. The group fields are set only when b.vg
    // is not empty. A nonzero return fails the test and shows the call's stderr.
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
    // Starts the played arrays only now, so the blocks and reports set earlier are in place when
    // the rebuild reads them. Returns what KESTSpaceMapFileDump returned, which these tests
    // compare with the number of spaces in the map.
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

// One uuid per array, in the colon-separated form the superblocks and the map carry. kU4 also
// serves md5 in the memberless case.
constexpr char kU2[] = "22222222:22222222:22222222:22222222";
constexpr char kU3[] = "33333333:33333333:33333333:33333333";
constexpr char kU4[] = "44444444:44444444:44444444:44444444";
constexpr char kU101[] = "10110110:10110110:10110110:10110110";

// The map's text of the spaces the rebuild makes here.
std::string raid_xml(int md, const std::string &uuid, const std::string &level, const std::string &indent) {
    // The indent depends on nesting: three tabs for a raid directly under a space's device, five
    // for one inside an lvm's raids.
    const std::string path = "/dev/md" + std::to_string(md);
    return indent + "<raid path=\"" + path + "\" uuid=\"" + uuid + "\" level=\"" + level + "\" version=\"1.2\">\n" +
           indent + "</raid>\n";
}
std::string volume_xml(const std::string &path, const std::string &ref, const std::string &device) {
    // A plain volume space: its path is also the volume's dev_path, and device holds the raid
    // text.
    return "\t<space path=\"" + path + "\" reference=\"" + ref + "\" >\n\t\t<device>\n" + device +
           "\t\t</device>\n\t\t<reference>\n\t\t\t<volume path=\"" + ref + "\" dev_path=\"" + path +
           "\">\n\t\t\t</volume>\n\t\t</reference>\n\t</space>\n";
}
std::string lvm_xml(const std::string &vg, const std::string &uuid, int designed, const std::string &raids) {
    // The sizes are fixed to those of the vgs sample line, which vg1 and vg3 share here; the
    // status is always normal.
    return "\t\t\t<lvm path=\"" + vg + "\" uuid=\"" + uuid + "\" designed_pv_counts=\"" + std::to_string(designed) +
           "\" status=\"normal\" total_size=\"12582912\" free_size=\"4194304\" pe_size=\"4194304\">\n"
           "\t\t\t\t<raids>\n" + raids + "\t\t\t\t</raids>\n\t\t\t</lvm>\n";
}
// The reference that lvs-vg1 and the store give vg1: volume_1 shown as /volume1, and the two
// targets under the values the store holds for iscsi_0 and iscsi_2.
constexpr char kPoolReference[] =
    "\t\t<reference>\n\t\t\t<volumes>\n"
    "\t\t\t\t<volume path=\"/volume1\" dev_path=\"/dev/vg1/volume_1\">\n\t\t\t\t</volume>\n"
    "\t\t\t</volumes>\n\t\t\t<iscsitrgs>\n"
    "\t\t\t\t<iscsitrg path=\"iqn.t0\" dev_path=\"/dev/vg1/iscsi_0\">\n\t\t\t\t</iscsitrg>\n"
    "\t\t\t\t<iscsitrg path=\"iqn.t2\" dev_path=\"/dev/vg1/iscsi_2\">\n\t\t\t\t</iscsitrg>\n"
    "\t\t\t</iscsitrgs>\n\t\t</reference>\n";
std::string pool_xml(const std::string &raids) {
    // The pool space of vg1 with two designed members; its raids come in the order given.
    return "\t<space path=\"/dev/vg1\" reference=\"@storage_pool\" >\n\t\t<device>\n" +
           lvm_xml("/dev/vg1", "VGU1", 2, raids) + "\t\t</device>\n" + kPoolReference + "\t</space>\n";
}
std::string meta(const std::string &name, const std::string &desc, const std::string &reuse) {
    // One record of the meta status file: the space path in brackets, then desc and reuse_space_id
    // in quotes.
    return "[" + name + "]\n\t desc=\"" + desc + "\"\n\t reuse_space_id=\"" + reuse + "\"\n";
}

// The report of vg1 and its logical volumes, with its store: volume_1 and
// two targets.
void pool_group(kest::appliance::Sandbox &sb, const std::string &pvs) {
    // The group line, the member list as given, and three logical volumes, each with a uuid and a
    // size.
    sb.write(std::string(kSamples) + "/vgs", "  vg1|VGU1|12582912B|4194304B|4194304B\n");
    sb.write(std::string(kSamples) + "/pvs-vg1", pvs);
    sb.write(std::string(kSamples) + "/lvs-vg1",
             "  volume_1|AAAAAA-1111-2222-3333-4444-5555-666666|4194304\n"
             "  iscsi_0|BBBBBB-1111-2222-3333-4444-5555-666666|4194304\n"
             "  iscsi_2|CCCCCC-1111-2222-3333-4444-5555-666666|4194304\n");
    // A store with three live records; of them only volume_1's description, "my films", reaches
    // the meta file in the group test.
    sb.write("/dev/vg1/" KEST_POOL_META_LV,
             kest::space_test::pool_store(
                 1, 3, {{"volume_1", "my films"}, {"iscsi_0", "iqn.t0"}, {"iscsi_2", "iqn.t2"}}));
}

// A volume group over two arrays is one space holding both, whichever of
// them the list gives first and in whatever order the block names them;
// the arrays' list reads md2, md4, md3 (each push goes after the head).
struct GroupCase {
    // Shown as the test's name by the instantiation below.
    const char *what;
    // group_a and group_b carry the pool and volume carries a plain volume; each case uses 2, 3
    // and 4 once.
    int group_a, group_b, volume;  // array numbers
    std::string want_map;
};

class SpaceRebuildGroupSandbox : public SpaceRebuildArraysSandbox,
                                 public ::testing::WithParamInterface<GroupCase> {};

// md2 lies on sda5 and sdb5, md3 on sdc5 and sdd5, and any other number on sde5 and sdf5.
std::vector<std::string> members_of(int md) {
    return md == 2 ? std::vector<std::string>{"sda5", "sdb5"}
                   : md == 3 ? std::vector<std::string>{"sdc5", "sdd5"} : std::vector<std::string>{"sde5", "sdf5"};
}
const std::map<int, std::string> kUuid{{2, kU2}, {3, kU3}, {4, kU4}};

// md2 is raid5, md3 and md4 raid1. The pool block lists group_b first while the member report
// lists group_a first. In both cases the pool's raids still follow the arrays' list (md2, md4,
// md3), and the pool space sits where its first array does in that list.
TEST_P(SpaceRebuildGroupSandbox, GroupOverTwoArraysIsOneSpace) {
    const GroupCase &c = GetParam();
    array(2, 5, members_of(2), kU2);
    array(3, 1, members_of(3), kU3);
    array(4, 1, members_of(4), kU4);
    const std::string ref = "/volume" + std::to_string(c.volume);
    // A volume block with its description, reuse id R2 and the uuid of its own array only.
    block(members_of(c.volume), {KEST_SPACE_TYPE_VOLUME, ref, "family photos", "R2", "", "", 0, {kUuid.at(c.volume)}});
    const Block pool{KEST_SPACE_TYPE_POOL, "", "the pool", "P1", "/dev/vg1", "VGU1", 2,
                     {kUuid.at(c.group_b), kUuid.at(c.group_a)}};
    block(members_of(c.group_a), pool);
    block(members_of(c.group_b), pool);
    pool_group(sb(), "  /dev/md" + std::to_string(c.group_a) + "  \n  /dev/md" + std::to_string(c.group_b) + "\n");
    // Two spaces: the plain volume and the pool over its two arrays.
    EXPECT_EQ(dump(), 2);
    EXPECT_EQ(map(), sm::file(c.want_map));
    // schema_errors returns empty text when the map passes the schema.
    EXPECT_EQ(kest::space_test::schema_errors(map()), "");
    const std::string volume_meta = meta("/dev/md" + std::to_string(c.volume), "family photos", "R2");
    const std::string pool_meta = meta("/dev/vg1/volume_1", "my films", "") + meta("/dev/vg1", "the pool", "P1");
    EXPECT_EQ(metas(), c.volume == 2 ? volume_meta + pool_meta : pool_meta + volume_meta)
        << "the pool's volume_ keys only, then its own record";
}

// Five tabs, because these raids sit inside the pool's lvm element.
const std::string kRaid5of2 = raid_xml(2, kU2, "raid5", "\t\t\t\t\t");
const std::string kRaid1of3 = raid_xml(3, kU3, "raid1", "\t\t\t\t\t");
const std::string kRaid1of4 = raid_xml(4, kU4, "raid1", "\t\t\t\t\t");

// "after": md2 carries the volume and comes first, and md4 reaches the pool before md3. "around":
// md2 starts the pool, which takes md3 too, and md4's volume follows.
INSTANTIATE_TEST_SUITE_P(
    Orders, SpaceRebuildGroupSandbox,
    ::testing::Values(
        GroupCase{"after", 3, 4, 2,
                  volume_xml("/dev/md2", "/volume2", raid_xml(2, kU2, "raid5", "\t\t\t")) +
                      pool_xml(kRaid1of4 + kRaid1of3)},
        GroupCase{"around", 2, 3, 4,
                  pool_xml(kRaid5of2 + kRaid1of3) +
                      volume_xml("/dev/md4", "/volume4", raid_xml(4, kU4, "raid1", "\t\t\t"))}),
    [](const ::testing::TestParamInfo<GroupCase> &i) { return std::string(i.param.what); });

// Arrays of whole disks carry no block: the rebuild makes one up from the
// group LVM has on the array, or from the array's number without one.
TEST_F(SpaceRebuildArraysSandbox, WholeDiskArraysWithAndWithoutAGroup) {
    // No array here has a block. md101 has no group and comes out as a volume space with reference
    // /volumeX1. md102 is the only member of vg3, which gives the space /dev/vg3/lv with reference
    // /volume3 and one designed member. With no lvs-vg3 sample, its volumes list stays empty.
    array(101, 1, {"sdg", "sdh"}, kU101);
    array(102, 1, {"sdc", "sdd"}, kU3);
    sb().write(std::string(kSamples) + "/vgs", "  vg3|VGU3|12582912B|4194304B|4194304B\n");
    sb().write(std::string(kSamples) + "/pvs-vg3", "  /dev/md102\n");
    EXPECT_EQ(dump(), 2);
    EXPECT_EQ(map(), sm::file(volume_xml("/dev/md101", "/volumeX1", raid_xml(101, kU101, "raid1", "\t\t\t")) +
                              "\t<space path=\"/dev/vg3/lv\" reference=\"/volume3\" >\n\t\t<device>\n" +
                              lvm_xml("/dev/vg3", "VGU3", 1, raid_xml(102, kU3, "raid1", "\t\t\t\t\t")) +
                              "\t\t</device>\n\t\t<reference>\n\t\t\t<volumes>\n\t\t\t</volumes>\n"
                              "\t\t</reference>\n\t</space>\n"));
    EXPECT_EQ(kest::space_test::schema_errors(map()), "");
    // Spaces without a block carry no description or reuse id.
    EXPECT_EQ(metas(), meta("/dev/md101", "", "") + meta("/dev/vg3/lv", "", ""));
}

// An array that has lost every member keeps the space the last map gave
// it, with its description and reuse id.
TEST_F(SpaceRebuildArraysSandbox, MemberlessArrayKeepsItsSpace) {
    // md5 reports no active or working disk and has no member entries in sysfs, only its md
    // directory.
    rt::PlayedArray gone;
    gone.info = rt::array_info(5, 2);
    gone.info.active_disks = gone.info.working_disks = 0;
    gone.bytes = 1ull << 30;
    gone.minor = 5;
    arrays_->add("/dev/md5", gone);
    sb().mkdir("/sys/block/md5/md");
    // The previous map gives md5 a raid5 space with kU4's uuid, and the old meta file its words.
    const std::string before = sm::raid_space("/dev/md5", "/volume5", kU4, "raid5");
    sb().write(sm::kPath, sm::file(before));
    sb().write("/tmp/space/space_meta.status", meta("/dev/md5", "kept words", "R5"));
    // The one space keeps its reference, uuid and level from the old map, and its meta record is
    // unchanged.
    EXPECT_EQ(dump(), 1);
    EXPECT_EQ(map(), sm::file(volume_xml("/dev/md5", "/volume5", raid_xml(5, kU4, "raid5", "\t\t\t"))));
    EXPECT_EQ(metas(), meta("/dev/md5", "kept words", "R5"));
}

// A new target's name in a rebuilt pool is the first iscsi_<n> its group
// does not have; a known target keeps its key, a volume is named after its
// number.
TEST_F(SpaceRebuildArraysSandbox, NewTargetNameFillsTheFirstGap) {
    // vg1 lies over md3 and md4, and its store holds iscsi_0 and iscsi_2.
    array(3, 1, members_of(3), kU3);
    array(4, 1, members_of(4), kU4);
    const Block pool{KEST_SPACE_TYPE_POOL, "", "the pool", "P1", "/dev/vg1", "VGU1", 2, {kU3, kU4}};
    block(members_of(3), pool);
    block(members_of(4), pool);
    pool_group(sb(), "  /dev/md3\n  /dev/md4\n");
    // Asserted, so the names below are only asked of a map that was built.
    ASSERT_EQ(dump(), 1);
    // Runs in the sandbox and writes its lines to descriptor 1, which the call's out captures; the
    // write's result is discarded.
    auto r = sb().call([] {
        std::string text;
        for (const char *ref : {"iqn.new", "iqn.t2", "/volume7"}) {
            // Zeroed, so there is no proposed name and only the pool path and the reference are
            // set.
            SPACE_POOL_LV_NAME which{};
            which.szPoolPath = "/dev/vg1";
            which.szReference = ref;
            char name[64] = "";
            const int rc = KESTSpacePoolLvNameGet(&which, name, sizeof name);
            text += std::string(ref) + " " + std::to_string(rc) + " " + name + "\n";
        }
        (void)!::write(1, text.data(), text.size());
        return 0;
    });
    // iscsi_1 is the first number the group lacks below iscsi_2, iqn.t2 keeps its stored key, and
    // /volume7 becomes volume_7 by its number.
    EXPECT_EQ(r.out, "iqn.new 0 iscsi_1\niqn.t2 0 iscsi_2\n/volume7 0 volume_7\n") << r.err;
}

// Blocks an older system wrote (versions 1 to 3, a version 1 in either
// byte order) read from the member disks themselves.
TEST_F(SpaceRebuildArraysSandbox, OlderBlocksFromTheDisks) {
    using kest::space_test::Image;
    // Fields are laid down in the order the builder is called, and the true argument writes those
    // words little-endian. The map below shows this block as target iqn.t1 on /dev/vg3, with uuid
    // VG-UUID and two designed members.
    Image v1;  // an iSCSI target on a group LVM does not know, little-endian
    v1.str(KEST_BLOCK_MAGIC, 64).u32(1, true).u32(2, true).str("iqn.t1", 256).u32(1, true);
    v1.str("/dev/vg3", 128).str("VG-UUID", 256).u32(2, true);
    Image v2;
    // Gives the volume /volume4, which md2 takes although its own number is 2.
    v2.str(KEST_BLOCK_MAGIC, 64).u32(2).u32(1).str("/volume4", 256).u32(0).str("", 128).str("", 256).u32(0);
    v2.u32(1).str(kU2, 64);
    Image v3;
    // Comes out as an @unused space for md4.
    v3.str(KEST_BLOCK_MAGIC, 64).u32(3).u32(16).str("", 256).u32(77).u32(0).str("", 128).str("", 256).u32(0);
    v3.u32(1).str(kU4, 64);
    // v2 goes to md2's disks, v1 to md3's and v3 to md4's.
    array(2, 5, members_of(2), kU2, v2.bytes);
    array(3, 1, members_of(3), kU3, v1.bytes);
    array(4, 1, members_of(4), kU4, v3.bytes);
    // Three spaces. No vgs sample exists here, so LVM does not report vg3, and its lvm comes out
    // crashed with every size 0.
    EXPECT_EQ(dump(), 3);
    EXPECT_EQ(map(), sm::file(volume_xml("/dev/md2", "/volume4", raid_xml(2, kU2, "raid5", "\t\t\t")) +
                              "\t<space path=\"/dev/md4\" reference=\"@unused\" >\n\t\t<device>\n" +
                              raid_xml(4, kU4, "raid1", "\t\t\t") +
                              "\t\t</device>\n\t\t<reference>\n\t\t</reference>\n\t</space>\n"
                              "\t<space path=\"/dev/vg3/lv\" reference=\"iqn.t1\" >\n\t\t<device>\n"
                              "\t\t\t<lvm path=\"/dev/vg3\" uuid=\"VG-UUID\" designed_pv_counts=\"2\" "
                              "status=\"crashed\" total_size=\"0\" free_size=\"0\" pe_size=\"0\">\n"
                              "\t\t\t\t<raids>\n" +
                              raid_xml(3, kU3, "raid1", "\t\t\t\t\t") +
                              "\t\t\t\t</raids>\n\t\t\t</lvm>\n\t\t</device>\n\t\t<reference>\n"
                              "\t\t\t<iscsitrgs>\n\t\t\t</iscsitrgs>\n\t\t</reference>\n\t</space>\n"))
        << "a group LVM does not know: the space without its sizes";
    EXPECT_EQ(kest::space_test::schema_errors(map()), "");
    // None of the old blocks gives a description or a reuse id.
    EXPECT_EQ(metas(), meta("/dev/md2", "", "") + meta("/dev/md4", "", "") + meta("/dev/vg3/lv", "", ""));
}
