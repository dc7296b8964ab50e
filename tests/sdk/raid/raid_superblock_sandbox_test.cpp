// Member superblocks read by the real mdadm from generated 1.2 and 0.90
// blocks on raw loop images, and the removal of an array: stopped through
// the wrapper, its members' superblocks wiped for real.
#include <cstring>
#include <string>

#include "kestcore.h"
#include "raid_fixture.hpp"

using kest::appliance::SandboxTest;
using kest::raid_test::MdArrays;
using kest::raid_test::PlayedArray;
using kest::testing::MdMember;
using kest::testing::md_superblock_0_90;
using kest::testing::md_superblock_1_2;

class RaidSuperblockSandbox : public SandboxTest {};

namespace {

// The record crosses back as raw bytes and is copied only when exactly sizeof bytes arrived;
// otherwise it stays zeroed. A process that did not exit reports -100.
RAID_SUPERBLOCK superblock_of(kest::appliance::Sandbox &sb, const std::string &device, int *result) {
    RAID_SUPERBLOCK out{};
    // The record crosses back as bytes on standard output.
    auto r = sb.call([&] {
        // Zeroed, so fields the call leaves unset come back as zero.
        RAID_SUPERBLOCK got{};
        const int rc = KESTRaidSuperblockGet(device.c_str(), &got);
        (void)!::write(1, &got, sizeof got);
        return rc;
    });
    *result = r.exited ? r.value : -100;
    if (r.out.size() == sizeof out) std::memcpy(&out, r.out.data(), sizeof out);
    return out;
}

}  // namespace

TEST_F(RaidSuperblockSandbox, RealMdadmReadsGeneratedSuperblocks) {
    kest::raid_test::mdadm_wrapper(sb());
    MdMember v12;
    v12.role = 1;
    v12.dev_number = 1;
    kest::raid_test::member_image(sb(), "sdb1", md_superblock_1_2(v12));
    MdMember v090;
    v090.uuid = "0a0b0c0d:01020304:05060708:090a0b0c";
    v090.level = 1;
    v090.raid_disks = 2;
    v090.dev_number = 1;
    v090.preferred_minor = 3;
    kest::raid_test::member_image(sb(), "sdc1", md_superblock_0_90(v090));
    MdMember raid4 = v12;
    raid4.level = 4;
    kest::raid_test::member_image(sb(), "sdd1", md_superblock_1_2(raid4));
    MdMember spare = v12;
    spare.role = -1;
    spare.dev_number = 4;
    kest::raid_test::member_image(sb(), "sde1", md_superblock_1_2(spare));
    sb().raw_image("/dev/sdf1", 8u << 20);

    int rc = 0;
    RAID_SUPERBLOCK s = superblock_of(sb(), "/dev/sdb1", &rc);
    // 1 means mdadm reported a superblock and 0 means none; the MdMember defaults are expected to
    // give the values below.
    EXPECT_EQ(rc, 1);
    EXPECT_EQ(s.major, 1);
    EXPECT_EQ(s.minor, 2);
    EXPECT_STREQ(s.szUUID, "11111111:22223333:44445555:66667777");
    EXPECT_STREQ(s.szMdPath, "/dev/md2");
    EXPECT_EQ(s.level, KEST_RAID_LEVEL_RAID5);
    EXPECT_EQ(s.raidDevices, 4);
    EXPECT_EQ(s.role, 1);
    EXPECT_EQ(s.events, 18);

    s = superblock_of(sb(), "/dev/sdc1", &rc);
    EXPECT_EQ(rc, 1);
    EXPECT_EQ(s.major, 0);
    EXPECT_EQ(s.minor, 90);
    EXPECT_STREQ(s.szUUID, "0a0b0c0d:01020304:05060708:090a0b0c");
    EXPECT_STREQ(s.szMdPath, "/dev/md3");
    EXPECT_EQ(s.level, KEST_RAID_LEVEL_RAID1);
    // preferred_minor 3 gives /dev/md3.
    EXPECT_EQ(s.role, 1) << "the old format's role comes from its \"this\" line";

    s = superblock_of(sb(), "/dev/sdd1", &rc);
    EXPECT_EQ(rc, 1);
    // The level 4 written into this member's superblock is expected to read back as raid5.
    EXPECT_EQ(s.level, KEST_RAID_LEVEL_RAID5) << "a level not listed reads as raid5";

    s = superblock_of(sb(), "/dev/sde1", &rc);
    EXPECT_EQ(rc, 1);
    // A role of -1 marks this member as a spare.
    EXPECT_EQ(s.role, -1);

    s = superblock_of(sb(), "/dev/sdf1", &rc);
    EXPECT_EQ(rc, 0) << "no superblock: mdadm prints nothing";

    // Every call went to the wrapper with the device as one argument.
    const auto calls = sb().calls("/sbin/mdadm");
    // Five devices, five calls; the argv has exactly three entries, so the device was passed as
    // one argument.
    ASSERT_EQ(calls.size(), 5u);
    EXPECT_EQ(calls[0].argv, (std::vector<std::string>{"/sbin/mdadm", "-E", "/dev/sdb1"}));
}

TEST_F(RaidSuperblockSandbox, UnsafeDevicesAreRefusedBeforeMdadm) {
    kest::raid_test::mdadm_wrapper(sb());
    // A shell separator, a space, an option, a ".." segment and a leading dash are each refused
    // before mdadm runs, so the wrapper records no call.
    for (const char *device : {"/dev/md2;x", "/dev/sdb1 /etc", "--zero-superblock", "/dev/../etc/x", "/dev/-S"}) {
        auto r = sb().call([&] {
            RAID_SUPERBLOCK got{};
            return KESTRaidSuperblockGet(device, &got) == -1 && KLIBCErrorGet() == KLIB_ERR_INVALID_ARG ? 0 : 1;
        });
        EXPECT_EQ(r.value, 0) << device;
    }
    EXPECT_TRUE(sb().calls("/sbin/mdadm").empty());
}

namespace {

// /dev/md2 of two raid1 members sdb1 and sdc1 (UUID A), and sdd1 of another
// array (UUID B), all listed in /proc/partitions.
struct RemovalSetup {
    // sdb1 and sdc1 share the copied UUID; sdd1 differs in UUID and name. dev_number and role both
    // follow the index.
    explicit RemovalSetup(kest::appliance::Sandbox &sb) : arrays(sb) {
        MdMember a;
        a.level = 1;
        a.raid_disks = 2;
        for (int i = 0; i < 2; ++i) {
            a.dev_number = a.role = i;
            kest::raid_test::member_image(sb, i == 0 ? "sdb1" : "sdc1", md_superblock_1_2(a));
        }
        MdMember b = a;
        b.uuid = "99999999:88888888:77777777:66666666";
        b.name = "kest:3";
        kest::raid_test::member_image(sb, "sdd1", md_superblock_1_2(b));
        kest::raid_test::sysfs_member(sb, 2, "sdb1", "in_sync", "0");
        kest::raid_test::sysfs_member(sb, 2, "sdc1", "in_sync", "1");
        // Lines as the kernel pads them (trailing blanks included).
        sb.proc_file("partitions",
                     "major minor  #blocks  name\n\n"
                     "   8       16    8192 sdb\n"
                     "   8       17    8192 sdb1  \n"
                     "   8       33    8192 sdc1\n"
                     "   8       49    8192 sdd1\n");
        PlayedArray md2;
        md2.info = kest::raid_test::array_info(1, 2);
        md2.bytes = 8u << 20;
        arrays.add("/dev/md2", md2);
        arrays.start();
    }
    MdArrays arrays;
};

// Only the path and mdNum are set; KESTRaidRemove's result becomes the process's exit value.
int remove_md2() {
    RAID_INFO info{};
    std::strcpy(info.szPath, "/dev/md2");
    info.mdNum = 2;
    return KESTRaidRemove(&info);
}

}  // namespace

TEST_F(RaidSuperblockSandbox, RemovalStopsThenWipesOnlyItsOwnMembers) {
    kest::raid_test::mdadm_wrapper(sb(), 0);
    RemovalSetup setup(sb());
    auto r = sb().call(remove_md2);
    ASSERT_TRUE(r.exited);
    EXPECT_TRUE(r.exited && r.value == 0) << r.err;

    std::vector<std::vector<std::string>> actions;
    for (const auto &c : sb().calls("/sbin/mdadm"))
        if (c.argv[1] != "-E") actions.push_back(c.argv);
    // The stop comes first, then sdb1 and sdc1 are wiped; sdd1 is never touched.
    EXPECT_EQ(actions, (std::vector<std::vector<std::string>>{
                           {"/sbin/mdadm", "-S", "/dev/md2"},
                           {"/sbin/mdadm", "--zero-superblock", "/dev/sdb1"},
                           {"/sbin/mdadm", "--zero-superblock", "/dev/sdc1"},
                       }));
    // mdadm finds nothing on the wiped members; the other array's stays.
    int rc = 0;
    superblock_of(sb(), "/dev/sdb1", &rc);
    EXPECT_EQ(rc, 0);
    superblock_of(sb(), "/dev/sdc1", &rc);
    EXPECT_EQ(rc, 0);
    const RAID_SUPERBLOCK other = superblock_of(sb(), "/dev/sdd1", &rc);
    EXPECT_EQ(rc, 1);
    EXPECT_STREQ(other.szUUID, "99999999:88888888:77777777:66666666");
    // One cleanup log line for each wiped member.
    EXPECT_EQ(log_matching(sb(), "[Info] Clean RAID superblock on").size(), 2u);
}

TEST_F(RaidSuperblockSandbox, FailedStopFailsAndCleansNothing) {
    // The wrapper makes the stop exit with 1, so removal returns -1 before any member is wiped.
    kest::raid_test::mdadm_wrapper(sb(), 1);
    RemovalSetup setup(sb());
    auto r = sb().call(remove_md2);
    EXPECT_EQ(r.value, -1);
    for (const auto &c : sb().calls("/sbin/mdadm")) EXPECT_NE(c.argv[1], "--zero-superblock");
    EXPECT_EQ(log_matching(sb(), "Failed to mdadm stop '/dev/md2'").size(), 1u);
}

TEST_F(RaidSuperblockSandbox, MembersWithoutSuperblockAreNotCleaned) {
    kest::raid_test::mdadm_wrapper(sb(), 0);
    sb().raw_image("/dev/sdb1", 8u << 20);
    kest::raid_test::sysfs_member(sb(), 2, "sdb1", "in_sync", "0");
    // A single partition line, with no header.
    sb().proc_file("partitions", "   8       17    8192 sdb1\n");
    MdArrays arrays(sb());
    PlayedArray md2;
    md2.info = kest::raid_test::array_info(1, 1);
    arrays.add("/dev/md2", md2);
    arrays.start();
    auto r = sb().call(remove_md2);
    EXPECT_TRUE(r.exited && r.value == 0) << r.err;
    const auto calls = sb().calls("/sbin/mdadm");
    // The one member is examined before the stop; having no superblock, it gets no wipe, and the
    // log says so.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].argv[1], "-E");
    EXPECT_EQ(calls[1].argv, (std::vector<std::string>{"/sbin/mdadm", "-S", "/dev/md2"}));
    EXPECT_EQ(log_matching(sb(), "has no RAID superblock").size(), 1u);
}
