// Companions on a NAS volume (tmpfs, type 2) in the appliance sandbox:
// creation, removal, rename, upgrade, copy between volume kinds, native
// attributes, planted links and the indexer's argument vectors.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "ea/ea_internal.h"
#include "ea_fixture.hpp"
#include "kestcore.h"
#include "kestea.h"
#include "kestfd.hpp"
#include "other_user.hpp"

using kest::appliance::StandIn;

using namespace ea_test;

namespace {

// Index options with both fields zero, passed to each removal and rename here that takes an
// options pointer. The indexer test further down passes nullptr instead.
const KEST_EA_INDEX_OPTS kNoIndex{0, 0};

TEST_F(EaSandbox, OpenWithCreationMakesTheEaDirectory) {
    sb().write("/volume1/s/f", "data");
    auto r = sb().call([] {
        // O_CREAT makes the open create the missing "@eaDir" as well as the stream file. The
        // directory's later mode and the single ACL call below both rest on this step.
        const int fd = KESTEAOpen(1, "/volume1/s/f", KEST_EA_STREAM_ATTR, O_RDWR | O_CREAT);
        REQUIRE(fd >= 0);
        KEST_EAS *eas = KESTEASOpen(fd, KEST_EAS_LOCK_WRITE);
        REQUIRE(eas);
        // Writes one attribute, "abcdef", with the 3-byte value "xyz". The stream file's size of
        // 143 bytes below is the result of this one write on a fresh stream.
        REQUIRE(KESTEASWrite(eas, "abcdef", "xyz", 3, 0, 0) == 0);
        KESTEASClose(eas);
        ::close(fd);
        // An existing directory is taken as it is.
        REQUIRE(::chmod("/volume1/s/@eaDir", 0700) == 0);
        // The chmod to 0700 comes first, so the mode check below shows that a second KESTEAMkdir
        // neither resets the mode nor fails on the existing folder.
        REQUIRE(KESTEAMkdir(0, "/volume1/s/@eaDir") == 0);
        return 0;
    });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.value, 0);
    // 143 pins the whole stream file after exactly one attribute, so any change to the stream's
    // on-disk layout shows up here.
    EXPECT_EQ(sb().read("/volume1/s/@eaDir/f@KestEAStream").size(), 143u);
    EXPECT_EQ(sb().lstat("/volume1/s/@eaDir").st_mode & 07777, 0700);
    // Exactly one call: the folder created by KESTEAOpen ran the ACL tool, and the KESTEAMkdir on
    // the existing folder did not run it again.
    const auto calls = sb().calls(kAcl);
    ASSERT_EQ(calls.size(), 1u);
    // The tool is handed the folder made, as a descriptor it inherits.
    ASSERT_EQ(calls[0].argv.size(), 3u);
    EXPECT_EQ(calls[0].argv[1], "-set-eadir-acl");
    // rfind with position 0 is a starts-with test. The third argument must be a /proc/self/fd
    // path, not the folder's own name.
    EXPECT_EQ(calls[0].argv[2].rfind("/proc/self/fd/", 0), 0u) << calls[0].argv[2];
}

TEST_F(EaSandbox, RemovalLeavesNothingButACoverBehind) {
    sb().write("/volume1/s/f", "data");
    sb().mkdir("/volume1/s/@eaDir", 0777);
    sb().write("/volume1/s/@eaDir/f@KestEAStream", "a");
    sb().write("/volume1/s/@eaDir/f@KestResource", "r");
    sb().mkdir("/volume1/s/@eaDir/f", 0777);
    sb().write("/volume1/s/@eaDir/f/SYNO_ATTR", "x");
    // ".cover" sits in "@eaDir" without belonging to f. The check below shows that it alone does
    // not keep the directory once f's stream, resource and folder are gone.
    sb().write("/volume1/s/@eaDir/.cover", "c");
    auto r = sb().call([] { return KESTEARemove("/volume1/s/f", KEST_FS_EXT3, &kNoIndex); });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.value, 0);
    EXPECT_FALSE(sb().exists("/volume1/s/@eaDir"));
    // The removal touches only the companions; the file itself stays.
    EXPECT_TRUE(sb().exists("/volume1/s/f"));
    // Another file's companion keeps the directory.
    sb().mkdir("/volume1/s/@eaDir", 0777);
    sb().write("/volume1/s/@eaDir/f@KestEAStream", "a");
    sb().write("/volume1/s/@eaDir/g@KestEAStream", "g");
    sb().write("/volume1/s/@eaDir/f@KestResource", "r");
    // The stream goes and the resource stays. g's stream is another file's companion, so "@eaDir"
    // itself remains.
    r = sb().call([] { return KESTEARemoveWithoutResource("/volume1/s/f", KEST_FS_EXT3); });
    EXPECT_EQ(r.value, 0);
    EXPECT_EQ(sb().list("/volume1/s/@eaDir"), (std::vector<std::string>{"f@KestResource", "g@KestEAStream"}));
    // The flag is cleared: the next removal takes the resource too.
    r = sb().call([] {
        // A second without-resource call is made first. The list at the end shows that the plain
        // KESTEARemove still takes f@KestResource, so the earlier call leaves no lasting effect.
        KESTEARemoveWithoutResource("/volume1/s/f", KEST_FS_EXT3);
        return KESTEARemove("/volume1/s/f", KEST_FS_EXT3, &kNoIndex);
    });
    EXPECT_EQ(sb().list("/volume1/s/@eaDir"), (std::vector<std::string>{"g@KestEAStream"}));
}

// The share's user nests folders in a file's companion folder, far deeper
// than a walk of two descriptors a level can serve: the removal takes all.
TEST_F(EaSandbox, RemovalTakesACompanionNestedDeep) {
    sb().write("/volume1/s/f", "data");
    sb().mkdir("/volume1/s/@eaDir", 0777);
    sb().mkdir("/volume1/s/@eaDir/f", 0777);
    auto r = sb().call([] {
        // Runs the nesting as the share's user, so the 100000 levels belong to that user and not
        // to the caller; the lambda answers 0 only if every level was made and opened.
        REQUIRE(kest::test::as_share_user([] {
                    kest::UniqueFd cur(::open("/volume1/s/@eaDir/f", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
                    // The loop stops early if an openat fails, leaving cur empty; that turns into
                    // the 1 at the end.
                    for (int i = 0; cur && i < 100000; ++i) {
                        if (::mkdirat(cur.get(), "d", 0755) != 0) return 1;
                        // Each level is opened relative to the one before, so no path ever grows
                        // long, and reset closes the parent, so only one descriptor is held at a
                        // time.
                        cur.reset(::openat(cur.get(), "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
                    }
                    return cur ? 0 : 1;
                }) == 0);
        return KESTEARemove("/volume1/s/f", KEST_FS_EXT3, &kNoIndex);
    });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.value, 0);
    EXPECT_FALSE(sb().exists("/volume1/s/@eaDir"));
    // The deep removal must not reach the file's own data.
    EXPECT_EQ(sb().read("/volume1/s/f"), "data");
}

TEST_F(EaSandbox, RenameCarriesStreamsAndSetsTheArchiveBit) {
    // Only "new" exists: the file is already renamed, and KESTEARename carries the companions
    // named for "old" over to it.
    sb().write("/volume1/s/new", "data");
    sb().mkdir("/volume1/s/@eaDir", 0777);
    sb().write("/volume1/s/@eaDir/old@KestEAStream", "a");
    sb().write("/volume1/s/@eaDir/old@KestResource", "r");
    sb().mkdir("/volume1/s/@eaDir/old", 0777);
    sb().write("/volume1/s/@eaDir/old/x", "x");
    auto r = sb().call([] {
        // The filesystem type here is -1, not one of the KEST_FS_ constants used elsewhere.
        REQUIRE(KESTEARename("/volume1/s/old", "/volume1/s/new", -1, &kNoIndex) == 0);
        KEST_STAT st{};
        REQUIRE(KLIBCFileStat("/volume1/s/new", 0, &st) == 0);
        // 0x02 in st_attr is the archive bit named in the test, set on the renamed file.
        REQUIRE(st.st_attr & 0x02);
        return 0;
    });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.value, 0);
    EXPECT_EQ(sb().list("/volume1/s/@eaDir"),
              (std::vector<std::string>{"new", "new@KestEAStream", "new@KestResource"}));
    // The folder's contents move with it, not just the folder name.
    EXPECT_EQ(sb().read("/volume1/s/@eaDir/new/x"), "x");
}

TEST_F(EaSandbox, AnAppleDoubleFileBecomesTheStreamItself) {
    sb().write("/volume1/s/f", "data");
    sb().write("/volume1/s/._f", appledouble(0x00020000, "Mac OS X        ", {{9, 50, 32}}, std::string(32, 'i')));
    // The inode is kept so the check below can show the "._" file was renamed into place, not
    // copied.
    const ino_t before = sb().lstat("/volume1/s/._f").st_ino;
    auto r = sb().call([] { return KESTEAUpgrade("/volume1/s/f", KEST_EA_STREAM_ATTR); });
    EXPECT_EQ(r.value, 0);
    EXPECT_FALSE(sb().exists("/volume1/s/._f"));
    EXPECT_EQ(sb().lstat("/volume1/s/@eaDir/f@KestEAStream").st_ino, before);
    // A second upgrade answers 1 now that "._f" is gone, and a path with no file at all answers 2.
    r = sb().call([] { return KESTEAUpgrade("/volume1/s/f", KEST_EA_STREAM_ATTR); });
    EXPECT_EQ(r.value, 1);
    r = sb().call([] { return KESTEAUpgrade("/volume1/s/g", KEST_EA_STREAM_ATTR); });
    EXPECT_EQ(r.value, 2);
}

// A path whose folder cannot be reached has nothing to upgrade; only a
// "._" file that cannot be named (a name too long for it) answers 0.
TEST_F(EaSandbox, AnUnreachableFolderHasNothingToUpgrade) {
    // The link leads to a folder that exists. Its case below still answers 2, so the path is not
    // followed through the link.
    sb().symlink("/volume1/s", "/volume1/link");
    const struct {
        std::string path;
        const char *stream;
        int is;
    } cases[] = {
        {"/volume1/s/none/f", KEST_EA_STREAM_ATTR, 2},
        {"/volume1/link/f", KEST_EA_STREAM_ATTR, 2},
        {"/volume1/s/none/f", KEST_EA_STREAM_RESOURCE, 2},
        {"/volume1/s/none/" + std::string(254, 'n'), KEST_EA_STREAM_ATTR, 0},
    };
    // The last case's "._" prefix plus 254 characters makes a 256-byte name, one over the usual
    // 255-byte limit for a name, and that case answers 0 instead of 2.
    for (const auto &c : cases) {
        auto r = sb().call([&] { return KESTEAUpgrade(c.path.c_str(), c.stream); });
        EXPECT_EQ(r.value, c.is) << c.path << " " << c.stream;
    }
}

TEST_F(EaSandbox, PerAttributeFilesAreGatheredIntoTheStream) {
    sb().write("/volume1/s/f", "data");
    sb().mkdir("/volume1/s/@eaDir", 0777);
    sb().mkdir("/volume1/s/@eaDir/f", 0777);
    sb().write("/volume1/s/@eaDir/f/color", "blue");
    sb().write("/volume1/s/@eaDir/f/tag", "t1");
    auto r = sb().call([] {
        REQUIRE(KESTEAUpgrade("/volume1/s/f", KEST_EA_STREAM_ATTR) == 0);
        kest::UniqueFd fd(::open("/volume1/s/@eaDir/f@KestEAStream", O_RDONLY));
        KEST_EAS *eas = KESTEASOpen(fd.get(), KEST_EAS_LOCK_READ);
        // Both per-attribute files become entries of one stream, so attrCount is 2, and the
        // per-file folder is removed after the gathering.
        REQUIRE(eas && eas->header.attrCount == 2);
        REQUIRE(KESTEASSearch(eas, "color") >= 0 && KESTEASSearch(eas, "tag") >= 0);
        KESTEASClose(eas);
        return 0;
    });
    EXPECT_EQ(r.value, 0);
    EXPECT_FALSE(sb().exists("/volume1/s/@eaDir/f"));
}

TEST_F(EaSandbox, AnOldResourceWithTheInvisibleBitHidesTheFile) {
    sb().write("/volume1/s/f", "data", 0644);
    sb().mkdir("/volume1/s/@eaDir", 0777);
    sb().mkdir("/volume1/s/@eaDir/f", 0777);
    std::string finder(32, '\0');
    // Byte 8 is the high byte of the Finder flags in Finder information; 0x40 there is the
    // invisible flag.
    finder[8] = 0x40;
    // The resource entry has length 0, so the old file carries Finder information and an empty
    // fork.
    sb().write("/volume1/s/@eaDir/f/KEST:Resource",
               appledouble(0x00020000, "KESTRAVA        ", {{9, 50, 32}, {2, 82, 0}}, finder));
    auto r = sb().call([] {
        REQUIRE(KESTEAUpgrade("/volume1/s/f", KEST_EA_STREAM_RESOURCE) == 0);
        KEST_STAT st{};
        REQUIRE(KLIBCFileStat("/volume1/s/f", 0, &st) == 0);
        // The invisible flag turns into the hidden bit 0x04 in st_attr.
        REQUIRE(st.st_attr & 0x04);
        // After the upgrade, the file written as 0644 must have all three write bits set.
        REQUIRE((st.st_mode & 0222) == 0222);
        return 0;
    });
    EXPECT_EQ(r.value, 0);
    EXPECT_TRUE(sb().exists("/volume1/s/@eaDir/f@KestResource"));
    EXPECT_FALSE(sb().exists("/volume1/s/@eaDir/f"));
}

// A link planted where "@eaDir" belongs: nothing outside changes.
TEST_F(EaSandbox, APlantedEaDirLinkIsNeverFollowed) {
    sb().mkdir("/volume1/outside", 0755);
    sb().write("/volume1/outside/f@KestEAStream", "keep");
    sb().write("/volume1/outside/f@KestResource", "keep");
    sb().mkdir("/volume1/outside/f", 0755);
    sb().write("/volume1/outside/f/x", "keep");
    sb().write("/volume1/s/f", "data");
    sb().mkdir("/volume1/t", 0777);
    // Both the source's and the target's "@eaDir" are links to the same outside folder that holds
    // f's look-alike companions.
    sb().symlink("/volume1/outside", "/volume1/s/@eaDir");
    sb().symlink("/volume1/outside", "/volume1/t/@eaDir");
    auto r = sb().call([] {
        // Both opens must fail rather than go through the link, whether they create or only read.
        REQUIRE(KESTEAOpen(1, "/volume1/s/f", KEST_EA_STREAM_ATTR, O_RDWR | O_CREAT) < 0);
        REQUIRE(KESTEAOpen(1, "/volume1/s/f", KEST_EA_STREAM_ATTR, O_RDONLY) < 0);
        REQUIRE(KESTEAMkdir(1, "/volume1/s/@eaDir/f") != 0);
        // The results of these calls are not checked. What counts is that the listings, contents
        // and mode of the outside folder are unchanged afterwards.
        KESTEARemove("/volume1/s/f", KEST_FS_EXT3, &kNoIndex);
        KESTEARename("/volume1/s/f", "/volume1/s/g", KEST_FS_EXT3, &kNoIndex);
        KESTEACopy("/volume1/s/f", "/volume1/t/f", 1, 0, KEST_FS_EXT3, KEST_FS_EXT3, 0, 0);
        KESTEACopy("/volume1/s/f", "/volume1/t/f", 0, 0, KEST_FS_EXT3, KEST_FS_VFAT, 0, 0);
        return 0;
    });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.value, 0);
    EXPECT_EQ(sb().list("/volume1/outside"), (std::vector<std::string>{"f", "f@KestEAStream", "f@KestResource"}));
    EXPECT_EQ(sb().list("/volume1/outside/f"), (std::vector<std::string>{"x"}));
    EXPECT_EQ(sb().lstat("/volume1/outside").st_mode & 07777, 0755);
    EXPECT_EQ(sb().read("/volume1/outside/f@KestEAStream"), "keep");
    // The planted link itself is neither removed nor replaced by a real folder.
    EXPECT_TRUE(S_ISLNK(sb().lstat("/volume1/s/@eaDir").st_mode));
}

TEST_F(EaSandbox, FatToNasGivesTheGoldenResource) {
    sb().mkdir("/volume1/usb", 0777);
    sb().write("/volume1/usb/f", "data");
    // A "._" as macOS writes it: Finder information with its attribute
    // header (3810 bytes in all), the fork after it.
    std::string finder(3810, 'A');
    // The first 32 bytes are made recognizable, so the check below can show that only they survive
    // and the remaining 3778 'A's are dropped.
    finder.replace(0, 32, "FINDERINFO-32-BYTES-ARE-THESE!!!");
    const std::string fork = "RESOURCEFORKBYTES";
    sb().write("/volume1/usb/._f", appledouble(0x00020000, "Mac OS X        ",
                                               {{9, 50, 3810}, {2, 3860, static_cast<std::uint32_t>(fork.size())}},
                                               finder + fork));
    sb().write("/volume1/s/f", "data");
    // The third argument is 0 here, and the source "._f" is expected to remain. The move test
    // below passes 1 and its source companions are gone.
    auto r = sb().call([] { return KESTEACopy("/volume1/usb/f", "/volume1/s/f", 0, 0, KEST_FS_VFAT, KEST_FS_EXT3, 0, 0); });
    EXPECT_EQ(r.value, 0);
    // The expected layout keeps 32 bytes of Finder information at offset 50, so the fork moves
    // from 3860 to 50 + 32 = 82. Its length, 17, is the size of "RESOURCEFORKBYTES".
    const std::string want = appledouble(0x00020000, "Mac OS X        ", {{9, 50, 32}, {2, 82, 17}},
                                         "FINDERINFO-32-BYTES-ARE-THESE!!!" + fork);
    EXPECT_EQ(sb().read("/volume1/s/@eaDir/f@KestResource"), want);
    EXPECT_EQ(sb().lstat("/volume1/s/@eaDir/f@KestResource").st_mode & 07777, 0777);
    EXPECT_TRUE(sb().exists("/volume1/usb/._f"));
    // Version 1 is refused and its source left as it was.
    const std::string v1 = appledouble(0x00010000, "Mac OS X        ", {{9, 50, 32}}, std::string(32, 'v'));
    sb().write("/volume1/usb/._g", v1);
    sb().write("/volume1/usb/g", "d");
    r = sb().call([] { return KESTEACopy("/volume1/usb/g", "/volume1/s/g", 1, 0, KEST_FS_VFAT, KEST_FS_EXT3, 0, 0); });
    // Version 0x00010000 gives -1 even with the third argument at 1, and neither the source nor
    // the target is touched.
    EXPECT_EQ(r.value, -1);
    EXPECT_EQ(sb().read("/volume1/usb/._g"), v1);
    EXPECT_FALSE(sb().exists("/volume1/s/@eaDir/g@KestResource"));
}

TEST_F(EaSandbox, NasToFatMoveWritesTheAppleDoubleAndDropsTheStreams) {
    sb().mkdir("/volume1/usb", 0777);
    sb().write("/volume1/usb/a?b", "data");
    sb().mkdir("/volume1/s/@eaDir", 0777);
    const std::string res = appledouble(0x00020000, "KESTRAVA        ", {{9, 50, 32}, {2, 82, 4}},
                                        std::string(32, 'F') + "FORK");
    sb().write("/volume1/s/@eaDir/a?b@KestResource", res);
    sb().write("/volume1/s/@eaDir/a?b@KestEAStream", "attrs");
    auto r = sb().call([] { return KESTEACopy("/volume1/s/a?b", "/volume1/usb/a?b", 1, 0, KEST_FS_EXT3, KEST_FS_VFAT, 0, 0); });
    EXPECT_EQ(r.value, 0);
    // On the FAT target, '?' in "a?b" comes out as '-' in the "._" name. The resource's bytes, its
    // "KESTRAVA" filler included, are written as they are.
    EXPECT_EQ(sb().read("/volume1/usb/._a-b"), res);
    // With the third argument at 1, the source's whole "@eaDir" goes, the stream included.
    EXPECT_FALSE(sb().exists("/volume1/s/@eaDir"));
}

TEST_F(EaSandbox, StreamsAndNativeAttributesRoundTrip) {
    sb().write("/volume1/s/f", "data", 0644);
    sb().mkdir("/volume1/h", 0777);
    sb().write("/volume1/h/f", "data", 0644);
    sb().mkdir("/volume1/back", 0777);
    sb().write("/volume1/back/f", "data", 0644);
    auto r = sb().call([] {
        const int fd = KESTEAOpen(1, "/volume1/s/f", KEST_EA_STREAM_ATTR, O_RDWR | O_CREAT);
        KEST_EAS *eas = KESTEASOpen(fd, KEST_EAS_LOCK_WRITE);
        REQUIRE(eas && KESTEASWrite(eas, "com.apple.metadata:tag", "red", 3, 0, 0) == 0);
        KESTEASClose(eas);
        ::close(fd);
        const int rfd = KESTEAOpen(1, "/volume1/s/f", KEST_EA_STREAM_RESOURCE, O_RDWR | O_CREAT);
        const std::string res = std::string("\x00\x05\x16\x07\x00\x02\x00\x00", 8) + "KESTRAVA        " +
                                std::string("\x00\x02", 2) + std::string("\0\0\0\x09\0\0\0\x32\0\0\0\x20", 12) +
                                std::string("\0\0\0\x02\0\0\0\x52\0\0\0\x04", 12) + std::string(32, 'F') + "FORK";
        REQUIRE(::write(rfd, res.data(), res.size()) == static_cast<ssize_t>(res.size()));
        ::close(rfd);
        REQUIRE(KESTEACopy("/volume1/s/f", "/volume1/h/f", 0, 0, KEST_FS_EXT3, KEST_FS_HFSPLUS, 0, 0) == 0);
        char buf[64];
        // On the HFS+ side the fork is held as a native attribute with only the 4 fork bytes, with
        // no AppleDouble header.
        REQUIRE(KESTEAXattrGet("/volume1/h/f", "com.apple.ResourceFork", buf, sizeof buf) == 4);
        REQUIRE(std::memcmp(buf, "FORK", 4) == 0);
        REQUIRE(KESTEACopy("/volume1/h/f", "/volume1/back/f", 0, 0, KEST_FS_HFSPLUS, KEST_FS_EXT3, 0, 0) == 0);
        return 0;
    });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.value, 0);
    // Another reader of the attributes sees them under "user.".
    auto g = sb().run({"/usr/bin/getfattr", "--only-values", "-n", "user.com.apple.metadata:tag", "/volume1/h/f"});
    EXPECT_EQ(g.exit_code, 0);
    EXPECT_EQ(g.out, "red");
    EXPECT_EQ(sb().lstat("/volume1/h/f").st_mode & 07777, 0644);
    const std::string back = sb().read("/volume1/back/@eaDir/f@KestEAStream");
    EXPECT_NE(back.find("com.apple.metadata:tag"), std::string::npos);
    // On the way back, the value "red" ends the stream file, and its name appears in it.
    EXPECT_EQ(back.substr(back.size() - 3), "red");
    const std::string res = sb().read("/volume1/back/@eaDir/f@KestResource");
    // The filler sits at offset 8, after the 4-byte magic and the 4-byte version, so the copy back
    // keeps the header as the NAS wrote it.
    EXPECT_EQ(res.substr(8, 16), "KESTRAVA        ");
    EXPECT_EQ(res.substr(50), std::string(32, 'F') + "FORK");
}

// Copied in-process: no tool is given the name at all.
TEST_F(EaSandbox, ANameWithAQuoteIsCopiedWithoutATool) {
    sb().standin("/bin/cp", StandIn{0, "", "", false, "cat \"$2\" > \"$3\""});
    sb().write("/volume1/s/a'b", "d");
    sb().mkdir("/volume1/s/@eaDir", 0777);
    sb().write("/volume1/s/@eaDir/a'b@KestResource", "res");
    sb().mkdir("/volume1/t", 0777);
    auto r = sb().call([] { return KESTEAStreamCopy("/volume1/s/a'b", "/volume1/t/a'b", KEST_EA_STREAM_RESOURCE, 0); });
    EXPECT_EQ(r.value, 0);
    EXPECT_TRUE(sb().calls("/bin/cp").empty());
    EXPECT_EQ(sb().read("/volume1/t/@eaDir/a'b@KestResource"), "res");
}

TEST_F(EaSandbox, ResourceForksNeedOwnerExecuteOnlyForTheAccess) {
    sb().write("/volume1/s/f", "data", 0640);
    auto r = sb().call([] {
        char buf[16];
        errno = 0;
        // A size query with a null buffer fails with ENODATA while the file has no fork.
        REQUIRE(KESTEAXattrGet("/volume1/s/f", "com.apple.ResourceFork", nullptr, 0) == -1);
        REQUIRE(errno == ENODATA);
        REQUIRE(KESTEAXattrSet("/volume1/s/f", "com.apple.ResourceFork", "FORK", 4, KEST_EA_XATTR_CREATE) == 0);
        errno = 0;
        // XATTR_CREATE on an existing fork fails with EEXIST and leaves "FORK" in place, as the
        // read after it shows.
        REQUIRE(KESTEAXattrSet("/volume1/s/f", "com.apple.ResourceFork", "NEW!", 4, KEST_EA_XATTR_CREATE) == -1);
        REQUIRE(errno == EEXIST);
        REQUIRE(KESTEAXattrGet("/volume1/s/f", "com.apple.ResourceFork", buf, sizeof buf) == 4);
        REQUIRE(std::memcmp(buf, "FORK", 4) == 0);
        errno = 0;
        // A 2-byte buffer is too small for the 4-byte fork, so the call fails with ERANGE.
        REQUIRE(KESTEAXattrGet("/volume1/s/f", "com.apple.ResourceFork", buf, 2) == -1);
        REQUIRE(errno == ERANGE);
        KLIB_SZ_LIST *list = nullptr;
        // With only a resource fork set, enumeration fails, and the library error names a failed
        // child.
        REQUIRE(KESTEAXattrEnum("/volume1/s/f", &list) == -1);
        REQUIRE(KLIBCErrorGet() == KLIB_ERR_CHILD_FAILED);
        REQUIRE(KESTEAXattrSet("/volume1/s/f", "com.apple.FinderInfo", "0123", 4, 0) == 0);
        REQUIRE(KESTEAXattrEnum("/volume1/s/f", &list) == 0);
        // Once FinderInfo is set, enumeration succeeds and lists it alone; the resource fork is
        // not among the names.
        REQUIRE(list->nItem == 1 && std::strcmp(KLIBCSzListGet(list, 0), "com.apple.FinderInfo") == 0);
        KLIBCSzListFree(list);
        return 0;
    });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.value, 0);
    // The mode is back at 0640 after all the calls, so any change made to reach the fork was
    // undone.
    EXPECT_EQ(sb().lstat("/volume1/s/f").st_mode & 07777, 0640);
}

// The media indexer, once the file-index module says it is wanted.
int yes() { return 1; }
// Copies the path unchanged into out, cut to size - 1 bytes by snprintf, and hands back out.
const char *same(const char *p, char *out, int size) {
    std::snprintf(out, static_cast<std::size_t>(size), "%s", p);
    return out;
}
// Reports every path as indexed and, when asked, as outside the recycle bin. A null inRecycle is
// allowed.
int indexed(const char *, int *inRecycle) {
    if (inRecycle) *inRecycle = 0;
    return 1;
}
void no_queue(const char *, const char *, int) {}
// Queueing does nothing, and the other three hooks always answer yes, so any indexer call is
// decided by the rename path alone.
const kest::sdk::ea::IndexCalls kIndexAll{no_queue, yes, same, indexed};

TEST_F(EaSandbox, TheIndexerHearsOfRenamesAsOneVector) {
    sb().write("/volume1/s/new name", "d");
    // The hooks are set only around the call and cleared right after, so the removal below runs
    // with none.
    kest::sdk::ea::test::set_index_calls(&kIndexAll);
    auto r = sb().call([] { return KESTEARename("/volume1/s/old name", "/volume1/s/new name", KEST_FS_EXT3, nullptr); });
    kest::sdk::ea::test::set_index_calls(nullptr);
    EXPECT_EQ(r.value, 0);
    std::vector<kest::appliance::StandInCall> calls;
    // The indexer runs apart from the call, so the test polls for up to 50 × 100 ms, five seconds,
    // until its call appears.
    for (int i = 0; i < 50 && calls.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        calls = sb().calls(kIndex);
    }
    ASSERT_EQ(calls.size(), 1u);
    // Both names arrive as single arguments, spaces and all, with the new name before the old.
    EXPECT_EQ(calls[0].argv, (std::vector<std::string>{kIndex, "-N", "/volume1/s/new name", "/volume1/s/old name"}));
    // Without media support on the model, nothing runs.
    r = sb().call([] { return KESTEARemove("/volume1/s/new name", KEST_FS_EXT3, nullptr); });
    // No call is expected here, so there is nothing to poll for: a fixed wait and then a count
    // that is still 1.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(sb().calls(kIndex).size(), 1u);
}

}  // namespace
