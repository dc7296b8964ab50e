// The clean-up of an emptied "@eaDir" and the SMB archive bit, called by
// their own names on a NAS volume.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>

#include "ea_fixture.hpp"
#include "kestcore.h"
#include "kestea.h"

using kest::appliance::log_matching;
using namespace ea_test;

namespace {

// The directory goes only when a regular ".cover" at most is left in it;
// links are never followed, and nothing outside it is touched.
TEST_F(EaSandbox, EmptiedEaDirectoryIsRemovedAndNothingElse) {
    struct Case {
        const char *what;
        std::function<void(const std::string &dir)> lay;
        int result;
        bool removed;
    };
    // Each case lays out its own share (c1, c2, …), so what one case leaves or removes cannot
    // affect the next.
    const Case cases[] = {
        {"empty", [&](const std::string &dir) { sb().mkdir(dir); }, 0, true},
        {"only a cover", [&](const std::string &dir) { sb().write(dir + "/.cover", "jpeg"); }, 0, true},
        {"a companion left",
         [&](const std::string &dir) {
             sb().write(dir + "/.cover", "jpeg");
             // A ".cover" alone would qualify, so the subdirectory "g" is what keeps this
             // directory in place.
             sb().mkdir(dir + "/g");
         },
         -1, false},
        {"a hidden entry left", [&](const std::string &dir) { sb().write(dir + "/.x", ""); }, -1, false},
        {"a cover that is a directory", [&](const std::string &dir) { sb().mkdir(dir + "/.cover"); }, -1, false},
        {"a cover that is a link", [&](const std::string &dir) { sb().symlink("/volume1/keep", dir + "/.cover"); }, -1,
         false},
        {"the directory is a link",
         [&](const std::string &dir) {
             sb().write("/volume1/other/.cover", "jpeg");
             sb().symlink("/volume1/other", dir);
         },
         -1, false},
    };
    sb().write("/volume1/keep", "keep");
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // For example, the third case gets share "/volume1/c3" and dir "/volume1/c3/@eaDir".
        const std::string share = "/volume1/c" + std::to_string(++n);
        const std::string dir = share + "/@eaDir";
        sb().mkdir(share);
        c.lay(dir);
        // EARemoveEADir gets a path inside the "@eaDir" (dir + "/f"), and the directory judged and
        // removed is that path's parent, as the exists checks below show.
        auto r = sb().call([&dir] { return EARemoveEADir((dir + "/f").c_str()); });
        ASSERT_TRUE(r.exited) << r.err;
        EXPECT_EQ(r.value, c.result);
        EXPECT_EQ(sb().exists(dir), !c.removed);
        // The share itself stays even when its "@eaDir" is removed.
        EXPECT_TRUE(sb().exists(share));
    }
    EXPECT_EQ(sb().read("/volume1/keep"), "keep");
    EXPECT_EQ(sb().read("/volume1/other/.cover"), "jpeg");
}

TEST_F(EaSandbox, EaDirectoryThatCannotBeListed) {
    sb().write("/volume1/s/file", "data");
    sb().mkdir("/volume1/empty");
    sb().mkdir("/volume1/x@eaDir");
    sb().write("/volume1/t/@eaDir", "not a directory");
    auto r = sb().call([] {
        // The code is cleared first, so the code checked next can only come from this call.
        KLIBCErrorSet(0);
        REQUIRE(EARemoveEADir(nullptr) == -1 && KLIBCErrorGet() == KLIB_ERR_INVALID_ARG);
        REQUIRE(EARemoveEADir("no-slash") == -1);
        REQUIRE(EARemoveEADir("/volume1/s/@eaDir/f") == -1);  // missing: quietly
        REQUIRE(EARemoveEADir("/volume1/t/@eaDir/f") == -1);
        // Only an "@eaDir" is ever removed.
        REQUIRE(EARemoveEADir("/volume1/empty/f") == -1);
        // A name that merely ends in "@eaDir" does not count.
        REQUIRE(EARemoveEADir("/volume1/x@eaDir/f") == -1);
        return 0;
    });
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.value, 0);
    EXPECT_TRUE(log_matching(sb(), "/volume1/s/@eaDir").empty());
    EXPECT_EQ(
        log_matching(sb(), "(EARemoveEADir) failed to opendir /volume1/t/@eaDir, reason=Not a directory.\n").size(), 1u);
    EXPECT_EQ(sb().read("/volume1/t/@eaDir"), "not a directory");
    EXPECT_EQ(sb().read("/volume1/s/file"), "data");
    EXPECT_TRUE(sb().exists("/volume1/empty"));
    EXPECT_TRUE(sb().exists("/volume1/x@eaDir"));
}

// The DOS bits as the extended status reports them (0x02 archive, 0x04
// hidden, 0x08 system).
int dos_bits(const char *path) {
    KEST_STAT st{};
    // Masking with 0x0E drops bit 0x01 and everything above 0x08, and -1 for a failed stat keeps
    // "no bits" (0) distinct.
    return KLIBCFileStat(path, 0, &st) == 0 ? static_cast<int>(st.st_attr & 0x0E) : -1;
}

TEST_F(EaSandbox, ArchiveBitIsAddedToTheBitsThere) {
    sb().write("/volume1/s/f", "data");
    sb().mkdir("/volume1/s/d");
    auto r = sb().call([] {
        const unsigned char hidden[4] = {0x04, 0, 0, 0};
        REQUIRE(::setxattr("/volume1/s/f", "user.kest.attr", hidden, sizeof hidden, 0) == 0);
        REQUIRE(dos_bits("/volume1/s/f") == 0x04);
        REQUIRE(KESTEAFileArchiveBitSet("/volume1/s/f") == 0);
        // 0x04 | 0x02 gives 0x06: archive is added and hidden is kept.
        REQUIRE(dos_bits("/volume1/s/f") == 0x06);
        REQUIRE(KESTEAFileArchiveBitSet("/volume1/s/f") == 0);
        // A second call changes nothing.
        REQUIRE(dos_bits("/volume1/s/f") == 0x06);
        REQUIRE(dos_bits("/volume1/s/d") == 0);
        REQUIRE(KESTEAFileArchiveBitSet("/volume1/s/d") == 0);
        // A directory with no bits gets archive alone, 0x02.
        REQUIRE(dos_bits("/volume1/s/d") == 0x02);

        KLIBCErrorSet(0);
        REQUIRE(KESTEAFileArchiveBitSet(nullptr) == -1 && KLIBCErrorGet() == KLIB_ERR_INVALID_ARG);
        REQUIRE(KESTEAFileArchiveBitSet("/volume1/s/none") == -1);
        // A pipe with no writer is opened without waiting for one.
        REQUIRE(::mkfifo("/volume1/s/pipe", 0644) == 0);
        REQUIRE(KESTEAFileArchiveBitSet("/volume1/s/pipe") == -1);
        return 0;
    });
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.value, 0);
    // The failed call on a missing path does not create the file.
    EXPECT_FALSE(sb().exists("/volume1/s/none"));
    EXPECT_EQ(sb().read("/volume1/s/f"), "data");
}

}  // namespace
