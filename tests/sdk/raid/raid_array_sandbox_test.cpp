// Arrays read from played md devices and from their sysfs files: members,
// absent and stopping arrays, sizes beyond 4 GiB, the partitionable major,
// the raid10 status, an unsupported level and rebuild progress.
#include <cstring>
#include <string>
#include <vector>

#include "kestcore.h"
#include "raid_fixture.hpp"

using kest::appliance::Sandbox;
using kest::appliance::SandboxTest;
using kest::raid_test::array_info;
using kest::raid_test::MdArrays;
using kest::raid_test::PlayedArray;
using kest::raid_test::sysfs_member;

class RaidArraySandbox : public SandboxTest {};

namespace {

// One member as members_of prints it; the defaulted == lets EXPECT_EQ compare whole vectors.
struct Member {
    std::string path;
    int state;
    int slot;
    bool operator==(const Member &) const = default;
};

// Members of md<N> as KESTRaidDiskListGet chains them, or {"rc", rc, 0}.
std::vector<Member> members_of(Sandbox &sb, const std::string &md) {
    // The lambda runs inside the sandbox: its text written to fd 1 comes back as r.out and its
    // return value as r.value.
    auto r = sb.call([&] {
        RAID_DISK *list = nullptr;
        if (KESTRaidDiskListGet(md.c_str(), &list) != 0) return -1;
        std::string text;
        for (RAID_DISK *d = list; d; d = d->next)
            text += std::string(d->szPath) + " " + std::to_string(d->state) + " " + std::to_string(d->slot) + "\n";
        // The chain is freed inside the sandboxed process before its text is written out.
        KESTRaidDiskListFree(list);
        (void)!::write(1, text.data(), text.size());
        return 0;
    });
    std::vector<Member> out;
    // A failing list call is encoded as the single entry {"rc", value, 0}, so tests can compare it
    // with the same vector type.
    if (r.value != 0) return {{"rc", r.value, 0}};
    std::size_t pos = 0;
    while (pos < r.out.size()) {
        // Every line the lambda writes ends in a newline, so find does not return npos while pos
        // is still short of the end.
        const std::size_t nl = r.out.find('\n', pos);
        const std::string line = r.out.substr(pos, nl - pos);
        pos = nl + 1;
        char path[128];
        int state = 0, slot = 0;
        // The width 127 leaves room for the terminator in path[128].
        std::sscanf(line.c_str(), "%127s %d %d", path, &state, &slot);
        out.push_back({path, state, slot});
    }
    return out;
}

}  // namespace

TEST_F(RaidArraySandbox, MembersComeFromSysfsInReverseNameOrder) {
    sysfs_member(sb(), 1, "sda1", "in_sync", "0");
    sysfs_member(sb(), 1, "sdb1", "faulty", "1");
    // A slot of "none" is expected to read back as slot -1 with state SPARE.
    sysfs_member(sb(), 1, "sdc1", "spare", "none");
    // A spare that holds a numeric slot is expected as REBUILDING, unlike sdc1 above.
    sysfs_member(sb(), 1, "sdd1", "spare", "2");
    sysfs_member(sb(), 1, "sde1", "write_error", "3");
    sysfs_member(sb(), 1, "sdf1", "in_sync", "4");
    sb().remove("/sys/block/md1/md/dev-sdf1/slot");  // unreadable: the member is skipped
    // sdg1's directory is written by hand; its "blocked" state is expected to read as IN_SYNC.
    sb().write("/sys/block/md1/md/dev-sdg1/state", "blocked\n");
    sb().write("/sys/block/md1/md/dev-sdg1/slot", "5\n");
    // Expected in reverse name order, sdg1 down to sda1, with sdf1 missing because its slot file
    // was removed.
    EXPECT_EQ(members_of(sb(), "/dev/md1"), (std::vector<Member>{
                                                {"/dev/sdg1", KEST_RAID_DISK_IN_SYNC, 5},
                                                {"/dev/sde1", KEST_RAID_DISK_ERROR, 3},
                                                {"/dev/sdd1", KEST_RAID_DISK_REBUILDING, 2},
                                                {"/dev/sdc1", KEST_RAID_DISK_SPARE, -1},
                                                {"/dev/sdb1", KEST_RAID_DISK_FAULTY, 1},
                                                {"/dev/sda1", KEST_RAID_DISK_IN_SYNC, 0},
                                            }));
    EXPECT_TRUE(members_of(sb(), "/dev/md9").empty()) << "no member directory: an empty chain";
    // "/dev/md1x" is not a plain md<N> path, so the list call itself returns -1.
    EXPECT_EQ(members_of(sb(), "/dev/md1x"), (std::vector<Member>{{"rc", -1, 0}}));

    auto r = sb().call([] {
        RAID_DISK *d = nullptr;
        // A member directory without the "dev-" prefix is refused as a bad device name; dev-sdf1,
        // whose slot file is gone, fails to open.
        REQUIRE(KESTRaidDiskCreate("/sys/block/md1/md/sda1", &d) == -1);
        REQUIRE(KLIBCErrorGet() == KLIB_ERR_BAD_DEVICE_NAME);
        REQUIRE(KESTRaidDiskCreate("/sys/block/md1/md/dev-sdf1", &d) == -1);
        REQUIRE(KLIBCErrorGet() == KLIB_ERR_OPEN_FAILED);
        return 0;
    });
    EXPECT_TRUE(r.exited && r.value == 0) << r.err;
}

TEST_F(RaidArraySandbox, SyncActionNamesAndFailures) {
    struct {
        const char *text;
        int action;
    } cases[] = {{"idle\n", 0}, {"frozen\n", 1}, {"reshape\n", 2}, {"resync\n", 3}, {"check\n", 4},
                 {"repair\n", 5}, {"recover\n", 6}, {"other\n", -1}};
    for (const auto &c : cases) {
        sb().write("/sys/block/md4/md/sync_action", c.text);
        auto r = sb().call([] {
            // Starts at 99, so a call that returned 0 without writing the action would show up as
            // 99.
            int action = 99;
            // -100 marks a nonzero return; it differs from every expected action, including -1 for
            // unknown text.
            return KESTRaidSyncActionGet(4, &action) == 0 ? action : -100;
        });
        EXPECT_EQ(r.value, c.action) << c.text;
    }
    // md5 has no sync_action file, so the call returns -1 and logs one open failure.
    auto r = sb().call([] {
        int action = 0;
        return KESTRaidSyncActionGet(5, &action);
    });
    EXPECT_EQ(r.value, -1);
    EXPECT_EQ(log_matching(sb(), "open \"/sys/block/md5/md/sync_action\" failed").size(), 1u);
}

namespace {

// Four played arrays and their members, with the mdp major and sizes.
struct PlayedSet {
    // Registers md0 to md4 on arrays, writes their sysfs members and /proc/devices, then starts
    // serving; arrays must stay alive while any call reads these devices.
    explicit PlayedSet(Sandbox &sb) : arrays(sb) {
        // md0: raid1 of two in sync, below 4 GiB: the driver's KiB figure.
        PlayedArray md0;
        // Raid1 of two members, superblock major 1, 2048 KiB; bytes = 2048 * 1024 = 2097152, the
        // size and member size expected for md0.
        md0.info = array_info(1, 2, 1, 2048);
        md0.bytes = 2048ull * 1024;
        // RebuildProgressSumsTheArrays counts md0 as 0 done of 4096.
        md0.sync = {1, 0, 4096};
        sysfs_member(sb, 0, "sda1", "in_sync", "0");
        sysfs_member(sb, 0, "sdb1", "in_sync", "1");
        // md1: stopping.
        PlayedArray md1;
        // Every request to md1 is answered with ENODEV; its sysfs directory still exists.
        md1.enodev = 1;
        sb.mkdir("/sys/block/md1");
        // md2: raid5 of 6 GiB with a version-1 superblock: member size from
        // sysfs, on the partitionable major (md_d0).
        PlayedArray md2;
        // The info size is 0, so md2's member size comes from component_size: 3145728 KiB * 1024 =
        // 3221225472 bytes, as the enumeration expects.
        md2.info = array_info(5, 3, 1, 0);
        md2.bytes = 6ull << 30;
        // Major 254 is listed as "mdp" in /proc/devices below; this array's sysfs name is md_d0.
        md2.major = 254;
        md2.minor = 0;
        // 100 done of 400; together with md0's 4096 this gives the expected done 100 and total
        // 4496.
        md2.sync = {1, 100, 400};
        sb.write("/sys/block/md_d0/md/component_size", "3145728\n");
        sysfs_member(sb, 2, "sdc1", "in_sync", "0");
        sysfs_member(sb, 2, "sdd1", "in_sync", "1");
        sysfs_member(sb, 2, "sde1", "in_sync", "2");
        // md3: raid10, the kernel says degraded although every member is in sync.
        PlayedArray md3;
        md3.info = array_info(10, 2, 1, 1024);
        md3.bytes = 1ull << 30;
        // A nonzero kernel status while every member is in sync; the enumeration expects status 2
        // for md3.
        md3.kernel_status = 1;
        sysfs_member(sb, 3, "sdf1", "in_sync", "0");
        sysfs_member(sb, 3, "sdg1", "in_sync", "1");
        // md4: raid4, a level this system does not judge.
        PlayedArray md4;
        // Raid4 is expected to be logged as unsupported and left out of the enumeration.
        md4.info = array_info(4, 3, 1, 1024);
        md4.bytes = 1ull << 30;
        sysfs_member(sb, 4, "sdh1", "in_sync", "0");
        sb.proc_file("devices",
                     "Character devices:\n  1 mem\n  4 tty\n\n"
                     "Block devices:\n  7 loop\n  8 sd\n  9 md\n254 mdp\n259 blkext\n");
        // Each path gets its socket and a /sys/block/md<N> directory; substr(5) strips "/dev/".
        for (auto &[path, a] : std::vector<std::pair<std::string, PlayedArray>>{
                 {"/dev/md0", md0}, {"/dev/md1", md1}, {"/dev/md2", md2}, {"/dev/md3", md3}, {"/dev/md4", md4}}) {
            arrays.add(path, a);
            sb.mkdir("/sys/block/" + path.substr(5));
        }
        // Called after every add, because serve() reads the listener and array maps without a
        // lock.
        arrays.start();
    }
    MdArrays arrays;
};

}  // namespace

TEST_F(RaidArraySandbox, EnumerationReadsEveryArrayItCanJudge) {
    PlayedSet set(sb());
    // md_d0 carries md2's member size but is never listed as an array path itself.
    sb().mkdir("/sys/block/md_d0");  // not a "md<N>" name: never an array path
    sb().mkdir("/sys/block/md7x");
    auto r = sb().call([] {
        RAID_LIST *list = nullptr;
        const int n = KESTRaidInfoEnum(&list);
        std::string text;
        for (RAID_LIST *node = list; node; node = node->next) {
            const RAID_INFO *i = node->info;
            char line[256];
            // Fields: path, level, status, size, member size, rebuild state, raid disks and the
            // count of in-sync members.
            std::snprintf(line, sizeof line, "%s %d %d %llu %llu %d %d %d\n", i->szPath, i->level, i->status,
                          static_cast<unsigned long long>(i->size), static_cast<unsigned long long>(i->memberSize),
                          i->rebuild.state, i->raidDisks, KESTRaidDiskCount(i->disks, KEST_RAID_DISK_IN_SYNC));
            text += line;
        }
        KESTRaidListFree(list);
        (void)!::write(1, text.data(), text.size());
        return n;
    });
    ASSERT_TRUE(r.exited);
    // Three arrays: the stopping md1 and the raid4 md4 are left out.
    EXPECT_EQ(r.value, 3);
    // The level codes read back as 2 for raid1, 16 for raid10 and 4 for raid5; md3's member size
    // is 1024 KiB * 1024 = 1048576.
    EXPECT_EQ(r.out, "/dev/md0 2 1 2097152 2097152 2 2 2\n"
                     "/dev/md3 16 2 1073741824 1048576 0 2 2\n"
                     "/dev/md2 4 1 6442450944 3221225472 1 3 3\n");
    EXPECT_EQ(log_matching(sb(), "Not supported RAID level: 4").size(), 1u);
    // The arrays that were left out are not reported as failures.
    EXPECT_TRUE(log_matching(sb(), "Failed to get RAID information").empty());
}

TEST_F(RaidArraySandbox, StoppingArrayIsAbsent) {
    PlayedSet set(sb());
    auto r = sb().call([] {
        RAID_INFO *info = nullptr;
        // A stopping array returns 0 with a null info and is not detected.
        REQUIRE(KESTRaidInfoGet("/dev/md1", &info) == 0);
        REQUIRE(info == nullptr);
        REQUIRE(KESTRaidIsDetected("/dev/md1") == 0);
        REQUIRE(KESTRaidIsDetected("/dev/md0") == 1);
        // Prefilled with "untouched"; only the 0 return is checked for the stopping array.
        char uuid[64] = "untouched";
        REQUIRE(KESTRaidUUIDGet("/dev/md1", uuid, sizeof uuid) == 0);
        // ';' in a path is refused as a bad path and logged; "/dev/md" without a number is refused
        // too.
        REQUIRE(KESTRaidInfoGet("/dev/md2;x", &info) == -1);
        REQUIRE(KLIBCErrorGet() == KLIB_ERR_BAD_PATH);
        REQUIRE(KESTRaidInfoGet("/dev/md", &info) == -1);
        return 0;
    });
    EXPECT_TRUE(r.exited && r.value == 0) << r.err;
    EXPECT_EQ(log_matching(sb(), "invalide path /dev/md2;x").size(), 1u);
}

TEST_F(RaidArraySandbox, RebuildProgressSumsTheArrays) {
    PlayedSet set(sb());
    auto r = sb().call([] {
        KLIB_SZ_LIST *list = KLIBCSzListAlloc(512);
        KLIBCSzListPush(&list, "/dev/md0");  // started: total only
        KLIBCSzListPush(&list, "/dev/md2");  // running
        KLIBCSzListPush(&list, "/dev/md3");  // idle
        uint64_t done = 0, total = 0;
        REQUIRE(KESTRaidRebuildProgressCalculate(list, &done, &total) == 0);
        // total = 4096 (md0) + 400 (md2) + 0 (md3, no sync set) = 4496, and done = 0 + 100 + 0.
        REQUIRE(done == 100 && total == 4496);
        KLIBCSzListPush(&list, "/dev/md1");
        // One array that cannot report, the ENODEV md1, makes the whole call return -1.
        REQUIRE(KESTRaidRebuildProgressCalculate(list, &done, &total) == -1);
        KLIBCSzListFree(list);
        return 0;
    });
    EXPECT_TRUE(r.exited && r.value == 0) << r.err;
    EXPECT_EQ(log_matching(sb(), "Failed to get rebuilding status for /dev/md1, errno=0X600").size(), 1u);
}

TEST_F(RaidArraySandbox, SearchByArrayMemberAndRebuild) {
    PlayedSet set(sb());
    sb().write("/etc.defaults/kestinfo.conf", "internalportcfg=\"0xff\"\nusbportcfg=\"0xf0000\"\n");
    auto r = sb().call([] {
        RAID_LIST *list = nullptr;
        REQUIRE(KESTRaidInfoEnum(&list) == 3);
        RAID_INFO *found = nullptr;
        // by_path sets only the path and the ARRAY kind.
        RAID_SEARCH by_path{"/dev/md3", nullptr, nullptr, KEST_RAID_SEARCH_ARRAY};
        REQUIRE(KESTRaidListSearch(list, &by_path, &found) == 1 && std::strcmp(found->szPath, "/dev/md3") == 0);
        // The disk name "/dev/sdd" matches md2 through its member sdd1.
        RAID_SEARCH by_member{"/dev/sdd", nullptr, nullptr, KEST_RAID_SEARCH_MEMBER};
        REQUIRE(KESTRaidListSearch(list, &by_member, &found) == 1 && std::strcmp(found->szPath, "/dev/md2") == 0);
        RAID_SEARCH other{"/dev/sdz", nullptr, nullptr, KEST_RAID_SEARCH_MEMBER};
        REQUIRE(KESTRaidListSearch(list, &other, &found) == 0 && found == nullptr);
        int syncing = 1;
        // Only the sync flag is set; md0, which has sync set, is expected as the match.
        RAID_SEARCH rebuilding{nullptr, &syncing, nullptr, 0};
        REQUIRE(KESTRaidListSearch(list, &rebuilding, &found) == 1 && std::strcmp(found->szPath, "/dev/md0") == 0);
        int partition = 1;
        RAID_SEARCH by_partition{nullptr, nullptr, &partition, 0};
        REQUIRE(KESTRaidListSearch(list, &by_partition, &found) == 1);
        // A null search is refused with -1.
        REQUIRE(KESTRaidListSearch(list, nullptr, &found) == -1);
        KESTRaidListFree(list);
        return 0;
    });
    EXPECT_TRUE(r.exited && r.value == 0) << r.err;
}
