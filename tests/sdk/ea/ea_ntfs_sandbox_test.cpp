// Companions on an NTFS volume: ntfs-3g (FUSE, type 4) on an image in the
// sandbox.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <string>

#include "kestcore.h"
#include "kestea.h"
#include "kestfs.h"
#include "sandbox_fixture.hpp"

using kest::appliance::RunResult;
using kest::appliance::SandboxTest;

namespace {

// Both index options are zero, and the same object is handed to KESTEARename and KESTEARemove
// below.
const KEST_EA_INDEX_OPTS kNoIndex{0, 0};

class EaNtfsSandbox : public SandboxTest {
protected:
    void prepare_sandbox() override {
        // 64u << 20 is 64 MiB of tmpfs, room for the 16 MiB image made below.
        sb().tmpfs("/images", 64u << 20);
        sb().mknod("/dev/fuse", S_IFCHR | 0666, makedev(10, 229));
        sb().mkdir("/volumeUSB1", 0777);
        sb().standin("/usr/kest/bin/kestacltool");
        ASSERT_EQ(sb().run({"/usr/bin/truncate", "-s", "16M", "/images/ntfs.img"}).exit_code, 0);
        // -F lets mkntfs format a plain image file rather than a block device, and -Q skips
        // zeroing the volume.
        ASSERT_EQ(sb().run({"/sbin/mkntfs", "-F", "-Q", "-q", "/images/ntfs.img"}).exit_code, 0);
        // ntfs-3g mounts the image through the /dev/fuse node made above, so each test body sees
        // an NTFS volume at /volumeUSB1.
        const RunResult m = sb().run({"/usr/bin/ntfs-3g", "/images/ntfs.img", "/volumeUSB1"});
        ASSERT_EQ(m.exit_code, 0) << m.out;
    }
};

TEST_F(EaNtfsSandbox, ACaseOnlyRenameMovesTheAppleDoubleFile) {
    auto r = sb().call([] {
        // The type check must see NTFS before anything is written, so a mount that did not take
        // fails here.
        REQUIRE(KESTGetFSType("/volumeUSB1", 0) == KEST_FS_NTFS);
        const std::string ad = std::string("\x00\x05\x16\x07\x00\x02\x00\x00", 8) + "Mac OS X        ";
        int fd = ::open("/volumeUSB1/report.txt", O_CREAT | O_WRONLY, 0644);
        REQUIRE(fd >= 0);
        ::close(fd);
        fd = ::open("/volumeUSB1/._report.txt", O_CREAT | O_WRONLY, 0644);
        REQUIRE(::write(fd, ad.data(), ad.size()) == static_cast<ssize_t>(ad.size()));
        ::close(fd);
        // A case-insensitive volume names both spellings one file: a hard
        // link stands for that here.
        REQUIRE(::link("/volumeUSB1/._report.txt", "/volumeUSB1/._Report.txt") == 0);
        // The data file is renamed first, and then KESTEARename gets the same old and new names to
        // move its companion.
        REQUIRE(::rename("/volumeUSB1/report.txt", "/volumeUSB1/Report.txt") == 0);
        REQUIRE(KESTEARename("/volumeUSB1/report.txt", "/volumeUSB1/Report.txt", -1, &kNoIndex) == 0);
        struct stat st;
        REQUIRE(::stat("/volumeUSB1/._Report.txt", &st) == 0);
        // Under the new spelling the companion must still pass KESTEACheckADFile: it keeps the
        // header written above and has its data file beside it.
        REQUIRE(KESTEACheckADFile("/volumeUSB1/._Report.txt") == 0);
        // The same file under the other spelling was never unlinked.
        REQUIRE(::stat("/volumeUSB1/._report.txt", &st) == 0);
        // Removal takes the companion.
        REQUIRE(::unlink("/volumeUSB1/Report.txt") == 0);
        // KESTEARemove runs after the data file is unlinked, and ._Report.txt must then no longer
        // stat.
        REQUIRE(KESTEARemove("/volumeUSB1/Report.txt", -1, &kNoIndex) == 0);
        REQUIRE(::stat("/volumeUSB1/._Report.txt", &st) != 0);
        return 0;
    });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.value, 0);
}

TEST_F(EaNtfsSandbox, ANasFileMovedOntoNtfsGetsItsAppleDouble) {
    sb().tmpfs("/volume1", 8u << 20);
    sb().write("/volume1/f", "data");
    sb().mkdir("/volume1/@eaDir", 0777);
    // An eight-byte header, a sixteen-byte name field, fixed bytes and a 36-byte payload; the
    // companion ._f must later match this string byte for byte.
    const std::string res = std::string("\x00\x05\x16\x07\x00\x02\x00\x00", 8) + "KESTRAVA        " +
                            std::string("\x00\x02", 2) + std::string("\0\0\0\x09\0\0\0\x32\0\0\0\x20", 12) +
                            std::string("\0\0\0\x02\0\0\0\x52\0\0\0\x04", 12) + std::string(32, 'F') + "FORK";
    sb().write("/volume1/@eaDir/f@KestResource", res);
    auto r = sb().call([] {
        int fd = ::open("/volumeUSB1/f", O_CREAT | O_WRONLY, 0644);
        REQUIRE(fd >= 0);
        ::close(fd);
        // The third argument is 1, and afterwards the source's @eaDir folder is expected gone, not
        // merely copied from.
        return KESTEACopy("/volume1/f", "/volumeUSB1/f", 1, 0, -1, -1, 0, 0);
    });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.value, 0);
    auto cat = sb().run({"/bin/cat", "/volumeUSB1/._f"});
    EXPECT_EQ(cat.out, res);
    EXPECT_FALSE(sb().exists("/volume1/@eaDir"));
}

}  // namespace
