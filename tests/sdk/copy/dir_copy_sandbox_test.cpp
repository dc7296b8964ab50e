// Directory trees copied and moved between tmpfs volumes in the appliance
// sandbox: what arrives, what a planted link reaches, cancels, and the copy
// to another volume through its staging folder.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "dir_copy_fixture.hpp"
#include "kestcopy.h"
#include "kestcore.h"
#include "kestea.h"

namespace {

off_t size_of(const char *path) {
    struct stat st;
    return ::stat(path, &st) == 0 ? st.st_size : -1;
}
// Cancels once the first entry of the tree has arrived whole (a file
// copy asks too, while its destination is still short).
int cancel_after_first() {
    return size_of("/volume2/d/tree/a") == 5 || size_of("/volume2/d/tree/sub/b") == 4;
}

TEST_F(DirCopySandbox, TreeArrivesWithModesAndOwnersLinksStayBehind) {
    sb().write("/volume2/secret", "untouched", 0600);
    sb().symlink("/volume2/secret", "/volume1/s/tree/sub/link");
    sb().symlink("/volume2", "/volume1/s/tree/dirlink");
    sb().write("/volume1/s/tree/._a", "mac");
    auto r = sb().call([] {
        KEST_COPY_OPTIONS o{};
        o.keepOwner = 1;
        REQUIRE(KESTCopyFileCopyDirectory("/volume1/s/tree", "/volume2/d/tree", &o) == 0);
        struct stat st;
        REQUIRE(::stat("/volume2/d/tree", &st) == 0 && (st.st_mode & 07777) == 0750 && st.st_uid == 1234 &&
                st.st_gid == 2345);
        REQUIRE(::stat("/volume2/d/tree/sub", &st) == 0 && (st.st_mode & 07777) == 0705 && st.st_uid == 1234);
        REQUIRE(::stat("/volume2/d/tree/sub/b", &st) == 0 && (st.st_mode & 07777) == 0604 && st.st_uid == 1234);
        // Without keepOwner root hands the tree to the default owner.
        REQUIRE(KESTCopyFileCopyDirectory("/volume1/s/tree", "/volume2/d/other", nullptr) == 0);
        REQUIRE(::stat("/volume2/d/other/sub", &st) == 0 && st.st_uid == 1024 && st.st_gid == 100);
        // Into its own subtree: refused.
        REQUIRE(KESTCopyFileCopyDirectory("/volume1/s/tree", "/volume1/s/tree/sub/x", nullptr) == -1);
        REQUIRE(KLIBCErrorGet() == KLIB_ERR_INVALID_ARG);
        return 0;
    });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.value, 0);
    EXPECT_EQ(sb().read("/volume2/d/tree/a"), "alpha");
    EXPECT_EQ(sb().read("/volume2/d/tree/sub/b"), "beta");
    EXPECT_EQ(sb().list("/volume2/d/tree"), (std::vector<std::string>{"a", "sub"}));
    EXPECT_EQ(sb().list("/volume2/d/tree/sub"), (std::vector<std::string>{"b"}));
    EXPECT_EQ(sb().read("/volume2/secret"), "untouched");
    EXPECT_TRUE(sb().exists("/volume1/s/tree/a"));
}

// Companions are looked for a folder at a time: a file's in its own
// folder's @eaDir, a folder's in its parent's, whatever the folders
// around hold.
TEST_F(DirCopySandbox, CompanionsArriveBesideFoldersWithoutAny) {
    sb().mkdir("/volume1/s/tree/@eaDir", 0777);
    sb().write("/volume1/s/tree/@eaDir/sub@KestEAStream", "of sub");
    sb().mkdir("/volume1/s/tree/sub/deep", 0755);
    sb().write("/volume1/s/tree/sub/deep/c", "gamma");
    sb().mkdir("/volume1/s/tree/sub/deep/@eaDir", 0777);
    sb().write("/volume1/s/tree/sub/deep/@eaDir/c@KestEAStream", "of c");
    // A name too long for "@eaDir" to keep whole: its stream is under the
    // shortened name.
    const std::string longName(250, 'l');
    sb().write("/volume1/s/tree/sub/deep/" + longName, "lambda");
    auto r = sb().call([&longName] {
        char from[4096], to[4096];
        REQUIRE(KESTEAPath(1, ("/volume1/s/tree/sub/deep/" + longName).c_str(), "KestEAStream", from, sizeof from) == 0);
        REQUIRE(KESTEAPath(1, ("/volume2/d/tree/sub/deep/" + longName).c_str(), "KestEAStream", to, sizeof to) == 0);
        REQUIRE(std::string(from).find(longName) == std::string::npos);
        const int fd = ::open(from, O_WRONLY | O_CREAT | O_EXCL, 0644);
        REQUIRE(fd >= 0 && ::write(fd, "of l", 4) == 4 && ::close(fd) == 0);
        REQUIRE(KESTCopyFileCopyDirectory("/volume1/s/tree", "/volume2/d/tree", nullptr) == 0);
        const int in = ::open(to, O_RDONLY);
        char got[4] = {};
        REQUIRE(in >= 0 && ::read(in, got, 4) == 4 && ::close(in) == 0 && std::string(got, 4) == "of l");
        return 0;
    });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.value, 0) << "failed at line " << r.value;
    EXPECT_EQ(sb().read("/volume2/d/tree/sub/deep/c"), "gamma");
    EXPECT_EQ(sb().read("/volume2/d/tree/@eaDir/sub@KestEAStream").substr(0, 6), "of sub");
    EXPECT_EQ(sb().read("/volume2/d/tree/sub/deep/@eaDir/c@KestEAStream").substr(0, 4), "of c");
    EXPECT_FALSE(sb().exists("/volume2/d/tree/sub/@eaDir"));
}

TEST_F(DirCopySandbox, PlantedDirectoryLinkAtTheDestinationIsNotWalked) {
    sb().mkdir("/volume2/elsewhere", 0755);
    sb().mkdir("/volume2/d/tree", 0755);
    sb().symlink("/volume2/elsewhere", "/volume2/d/tree/sub");
    auto r = sb().call([] {
        KEST_COPY_OPTIONS o{};
        REQUIRE(KESTCopyFileCopyDirectory("/volume1/s/tree", "/volume2/d/tree", &o) == 0);
        REQUIRE(KLIBCErrorGet() == KLIB_ERR_DEST_UNEXAMINABLE);
        return 0;
    });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.value, 0);
    EXPECT_EQ(sb().read("/volume2/d/tree/a"), "alpha");
    EXPECT_TRUE(sb().list("/volume2/elsewhere").empty());
}

TEST_F(DirCopySandbox, ExistingFileWhereTheDirectoryGoes) {
    sb().write("/volume2/d/tree", "file");
    auto r = sb().call([] {
        REQUIRE(KESTCopyFileCopyDirectory("/volume1/s/tree", "/volume2/d/tree", nullptr) == -1);
        REQUIRE(KLIBCErrorGet() == KLIB_ERR_DEST_UNEXAMINABLE);
        return 0;
    });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.value, 0);
    EXPECT_EQ(sb().read("/volume2/d/tree"), "file");
}

TEST_F(DirCopySandbox, CancelMidTreeLeavesTheRestAndNoAttributes) {
    auto r = sb().call([] {
        KEST_COPY_OPTIONS o{};
        o.keepOwner = 1;
        o.isCancelled = cancel_after_first;
        REQUIRE(KESTCopyFileCopyDirectory("/volume1/s/tree", "/volume2/d/tree", &o) == 0);
        struct stat st;
        // Created with the source's mode, but not given its owner.
        REQUIRE(::stat("/volume2/d/tree", &st) == 0 && st.st_uid == 0);
        return 0;
    });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.value, 0);
    EXPECT_EQ(sb().list("/volume2/d/tree").size(), 1u);
}

TEST_F(DirCopySandbox, MoveAcrossVolumesRemovesTheSource) {
    // The top folder's own companion, beside it in its parent's @eaDir.
    sb().mkdir("/volume1/s/@eaDir", 0777);
    sb().write("/volume1/s/@eaDir/tree@KestResource", "of tree");
    auto r = sb().call([] {
        KEST_COPY_OPTIONS o{};
        o.move = 1;
        REQUIRE(KESTCopyFileCopyDirectory("/volume1/s/tree", "/volume2/d/tree", &o) == 0);
        return 0;
    });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.value, 0);
    EXPECT_EQ(sb().read("/volume2/d/tree/sub/b"), "beta");
    EXPECT_FALSE(sb().exists("/volume1/s/tree"));
    EXPECT_EQ(sb().read("/volume2/d/@eaDir/tree@KestResource"), "of tree");
    EXPECT_FALSE(sb().exists("/volume1/s/@eaDir"));
}

// What stands where the staging folder goes (here a file) is nobody's to
// adopt or remove: it is moved aside whole and the copy goes on in a fresh
// folder of root's.
TEST_F(DirCopySandbox, ToExternalMovesAsideWhatStandsWhereTheStagingFolderGoes) {
    sb().write("/volume2/d/@tmp", "a file where the staging folder goes");
    auto r = sb().call([] {
        REQUIRE(KESTCopyDirToExternal("/volume1/s/tree", "/volume2/d/tree", 0, nullptr) == 0);
        return 0;
    });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.value, 0);
    const std::vector<std::string> names = sb().list("/volume2/d");
    ASSERT_EQ(names.size(), 3u);
    EXPECT_EQ(names[0], "@tmp");
    EXPECT_EQ(names[1].rfind("@tmp.aside.", 0), 0u) << names[1];
    EXPECT_EQ(names[2], "tree");
    EXPECT_EQ(sb().read("/volume2/d/" + names[1]), "a file where the staging folder goes");
    EXPECT_TRUE(S_ISDIR(sb().lstat("/volume2/d/@tmp").st_mode));
    EXPECT_EQ(sb().lstat("/volume2/d/@tmp").st_mode & 07777, 0700u);
    EXPECT_EQ(sb().read("/volume2/d/tree/sub/b"), "beta");
    EXPECT_FALSE(sb().exists("/volume1/s/tree"));
}

TEST_F(DirCopySandbox, ToExternalPutsTheCopyInPlaceOnlyWhenComplete) {
    sb().mkdir("/volume2/d/tree", 0755);
    sb().write("/volume2/d/tree/old", "old");
    auto r = sb().call([] {
        // A link in the tree never arrives: the source stays.
        REQUIRE(::symlink("/volume2", "/volume1/s/tree/link") == 0);
        REQUIRE(KESTCopyDirToExternal("/volume1/s/tree", "/volume2/d/tree", 0, nullptr) == -1);
        REQUIRE(KLIBCErrorGet() == KLIB_ERR_COPY_FAILED);
        REQUIRE(::access("/volume1/s/tree/a", F_OK) == 0);
        REQUIRE(::access("/volume2/d/tree/old", F_OK) == 0);
        REQUIRE(::access("/volume2/d/@tmp/tree", F_OK) != 0);
        REQUIRE(::unlink("/volume1/s/tree/link") == 0);
        REQUIRE(KESTCopyDirToExternal("/volume1/s/tree", "/volume2/d/tree", 0, nullptr) == 0);
        struct stat st;
        REQUIRE(::stat("/volume2/d/tree", &st) == 0 && (st.st_mode & 07777) == 0777);
        return 0;
    });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.value, 0);
    EXPECT_EQ(sb().read("/volume2/d/tree/sub/b"), "beta");
    EXPECT_FALSE(sb().exists("/volume2/d/tree/old"));
    EXPECT_FALSE(sb().exists("/volume2/d/@tmp/tree"));
    EXPECT_EQ(sb().lstat("/volume2/d/@tmp").st_mode & 07777, 0700);
    EXPECT_FALSE(sb().exists("/volume1/s/tree"));
}

}  // namespace
