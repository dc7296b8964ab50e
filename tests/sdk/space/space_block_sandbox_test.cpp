// Metadata blocks on loop-backed member disks: written at byte 20480 of the
// whole disk, read back, skipped, refused and wiped.
#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "kestcore.h"
#include "sandbox_fixture.hpp"
#include "space_fixture.hpp"
#include "space_map_fixture.hpp"

using kest::appliance::Sandbox;
using kest::appliance::SandboxTest;
namespace sm = kest::testing::space_map;

class SpaceBlockSandbox : public SandboxTest {
protected:
    void prepare_sandbox() override {
        // sda..sdh internal, sdq on USB.
        sb().write("/etc.defaults/kestinfo.conf", sm::kPorts);
        // Only whole disks get 1 MiB images. Test 1 writes through /dev/sdb1 and finds the bytes
        // on /dev/sdb, so the library resolves each member to its whole disk. The sdd image stays
        // all zeros.
        for (const char *d : {"/dev/sdb", "/dev/sdc", "/dev/sdd"}) sb().raw_image(d, 1u << 20);
    }
    // The bytes at 20480 of a disk, as the sandbox sees them.
    std::string block_bytes(const std::string &disk, std::size_t n) {
        // The read runs in the sandbox child. It sends the n bytes to its stdout, which returns as
        // r.out, and exits 1 when the open fails or the read comes up short.
        auto r = sb().call([&] {
            const int fd = ::open(disk.c_str(), O_RDONLY);
            std::string buf(n, '\0');
            if (fd < 0 || ::pread(fd, buf.data(), n, KEST_BLOCK_OFFSET) != static_cast<ssize_t>(n)) return 1;
            ::close(fd);
            (void)!::write(1, buf.data(), buf.size());
            return 0;
        });
        // Every failure gives an empty string, so callers check the size (test 1 asserts 1432)
        // before comparing content.
        return r.value == 0 ? r.out : "";
    }
    // Returns KESTSpaceDiskBlockGet's code as the tests use it: 1 for a block, 0 for none, and -1
    // for a path outside the port table. It returns -100 when the child did not exit normally. The
    // reference travels out through stdout.
    int read_back(const std::string &member, std::string *reference = nullptr) {
        auto r = sb().call([&] {
            KEST_BLOCK *b = KESTSpaceBlockAlloc();
            const int rc = KESTSpaceDiskBlockGet(member.c_str(), b);
            (void)!::write(1, b->szReference, std::strlen(b->szReference));
            KESTSpaceBlockFree(b);
            return rc;
        });
        if (reference) *reference = r.out;
        return r.exited ? r.value : -100;
    }
};

namespace {

// Builds a volume block for /volume2 with a description and one RAID UUID, then writes it to every
// listed member through KESTSpaceDiskBlockSet. It returns that call's code. The lambda captures
// the list by value, so the strings live inside the child.
int set_block(Sandbox &sb, std::initializer_list<const char *> members) {
    std::vector<std::string> list(members.begin(), members.end());
    return sb
        .call([list] {
            KEST_BLOCK *b = KESTSpaceBlockAlloc();
            KESTSpaceBlockReset(b);
            b->type = KEST_SPACE_TYPE_VOLUME;
            kest::space_test::put(b->szReference, "/volume2");
            kest::space_test::put(b->szDescription, "family photos");
            KLIBCSzListPush(&b->pRaidUUIDs, "11111111:22223333:44445555:66667777");
            KLIB_SZ_LIST *m = KLIBCSzListAlloc(512);
            for (const auto &s : list) KLIBCSzListPush(&m, s.c_str());
            const int rc = KESTSpaceDiskBlockSet(m, b);
            KLIBCSzListFree(m);
            KESTSpaceBlockFree(b);
            return rc;
        })
        .value;
}

}  // namespace

// Fixed fields sit end to end: reference 72+256 = 328, reuse id 328+128 = 456, description 456+512
// = 968, extraWord 968, hasVG 972, VG path 976, VG UUID 1104, PV count 1360, UUID count 1364 and
// the first 64-byte UUID slot at 1368. That makes 1432 bytes for one UUID.
TEST_F(SpaceBlockSandbox, FreshBlockIsWrittenToEveryMemberAndReadsBack) {
    ASSERT_EQ(set_block(sb(), {"/dev/sdb1", "/dev/sdc2"}), 0);
    const std::string bytes = block_bytes("/dev/sdb", 1432);
    ASSERT_EQ(bytes.size(), 1432u);
    EXPECT_EQ(bytes.substr(0, 21), std::string("KESTRAVA_SUPER_BLOCK") + '\0');
    // Version 4, then type 1, each as a big-endian 32-bit word.
    EXPECT_EQ(bytes.substr(64, 8), std::string("\0\0\0\4\0\0\0\1", 8));
    // Nine bytes, so the NUL after "/volume2" is checked too.
    EXPECT_EQ(bytes.substr(72, 9), std::string("/volume2", 9));
    EXPECT_EQ(bytes.substr(456, 13), "family photos");
    EXPECT_EQ(bytes.substr(1364, 4), std::string("\0\0\0\1", 4));
    EXPECT_EQ(bytes.substr(1368, 35), "11111111:22223333:44445555:66667777");
    // sdc2 was listed, so sdc's disk carries an identical copy of the whole block.
    EXPECT_EQ(block_bytes("/dev/sdc", 1432), bytes);
    std::string ref;
    EXPECT_EQ(read_back("/dev/sdb1", &ref), 1);
    EXPECT_EQ(ref, "/volume2");
    // An all-zero disk reads as "no block" (0), not as an error.
    EXPECT_EQ(read_back("/dev/sdd3"), 0) << "zero bytes: no block";
    // hda is not in the port table, so the read fails with -1 and logs exactly one line.
    EXPECT_EQ(read_back("/dev/hda1"), -1) << "no known port";
    EXPECT_EQ(log_matching(sb(), "bad paramters: disk path: /dev/hda1").size(), 1u);
}

// The md101 sysfs state marks whole disk sdd as an in_sync member. The write still returns 0, but
// sdd gets no block while sdb1's disk does.
TEST_F(SpaceBlockSandbox, WholeDiskMemberOfABigArrayIsSkipped) {
    sb().write("/sys/block/md101/md/dev-sdd/state", "in_sync\n");
    ASSERT_EQ(set_block(sb(), {"/dev/sdb1", "/dev/sdd"}), 0);
    EXPECT_EQ(read_back("/dev/sdb1"), 1);
    EXPECT_EQ(read_back("/dev/sdd"), 0);
}

// Members are handled in list order. sdb1 is written, hda1 fails with -1, and sdc1 after it is
// never reached.
TEST_F(SpaceBlockSandbox, UnknownPortStopsTheWriteAfterEarlierDisks) {
    EXPECT_EQ(set_block(sb(), {"/dev/sdb1", "/dev/hda1", "/dev/sdc1"}), -1);
    EXPECT_EQ(read_back("/dev/sdb1"), 1);
    EXPECT_EQ(read_back("/dev/sdc1"), 0);
}

TEST_F(SpaceBlockSandbox, RemoveLeavesNoBlockOnAnyMember) {
    ASSERT_EQ(set_block(sb(), {"/dev/sdb1", "/dev/sdc1"}), 0);
    auto r = sb().call([] {
        SPACE_INFO *s = KESTSpaceInfoAlloc();
        RAID_INFO *r = KESTRaidInfoAlloc();
        for (const char *dev : {"/dev/sdb1", "/dev/sdc1"}) {
            RAID_DISK *d = KESTRaidDiskListAlloc();
            kest::space_test::put(d->szPath, dev);
            KESTRaidDiskListPush(&r->disks, d);
        }
        // Only s is freed below, and r with its two disks was pushed into it.
        KESTRaidListPush(&s->pRaids, r);
        s->deviceType = KEST_SPACE_DEV_RAID;
        const int rc = KESTSpaceBlockRemove(s);
        KESTSpaceInfoFree(s);
        return rc;
    });
    EXPECT_EQ(r.value, 0);
    EXPECT_EQ(read_back("/dev/sdb1"), 0);
    EXPECT_EQ(read_back("/dev/sdc1"), 0);
    // 1368 bytes cover the magic and every fixed field up to the UUID slots, and all of them come
    // back zero.
    EXPECT_EQ(block_bytes("/dev/sdb", 1368), std::string(1368, '\0'));
}
