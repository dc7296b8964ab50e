// "mkdir -p" with owner and mode, the size of a tree, and the unmount of
// ISO-image and remote mounts below a path, in the appliance sandbox.
#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "kestcore.h"
#include "kestfs.h"
#include "sandbox_fixture.hpp"

using kest::appliance::SandboxTest;
using kest::appliance::StandIn;

namespace {

constexpr const char kMount[] = "/usr/kest/bin/kestmount";

class FsHelpersSandbox : public SandboxTest {
protected:
    void prepare_sandbox() override {
        sb().tmpfs("/volume1", 8u << 20);
        sb().standin(kMount);
    }
};

TEST_F(FsHelpersSandbox, MkdirPMakesOwnsAndStops) {
    sb().write("/volume1/a/b", "file");
    sb().mkdir("/volume1/keep", 0700, 5, 5);
    auto r = sb().call([] {
        ::umask(022);
        int stop = -1;
        errno = 0;
        REQUIRE(KESTFSMkdirP("/volume1/a/b/c", &stop, 0, -1, -1, -1) == -1);
        REQUIRE(errno == ENOTDIR && KLIBCErrorGet() == KLIB_ERR_NOT_DIR);
        REQUIRE(stop == static_cast<int>(std::string("/volume1/a/b").size()));
        REQUIRE(KESTFSMkdirP("/volume1/a/b", &stop, 0, -1, -1, -1) == -1);
        REQUIRE(errno == EEXIST && KLIBCErrorGet() == 0x0800);
        // Replace: the file goes, the directories come with the given owner
        // and exactly the given mode.
        REQUIRE(KESTFSMkdirP("/volume1/a/b/c/", &stop, 1, 1024, -1, 0775) == 0);
        REQUIRE(stop == static_cast<int>(std::string("/volume1/a/b/c/").size()));
        struct stat st;
        REQUIRE(::stat("/volume1/a/b/c", &st) == 0 && S_ISDIR(st.st_mode));
        REQUIRE((st.st_mode & 07777) == 0775 && st.st_uid == 1024 && st.st_gid == 0);
        REQUIRE(::umask(022) == 022);
        // Mode -1 follows the umask; an existing directory keeps its owner.
        REQUIRE(KESTFSMkdirP("/volume1/keep/n", nullptr, 0, 7, 7, -1) == 0);
        REQUIRE(::stat("/volume1/keep/n", &st) == 0 && (st.st_mode & 0777) == 0755 && st.st_uid == 7);
        REQUIRE(::stat("/volume1/keep", &st) == 0 && st.st_uid == 5 && (st.st_mode & 0777) == 0700);
        REQUIRE(KESTFSMkdirP("", nullptr, 0, -1, -1, -1) == -1 && KLIBCErrorGet() == KLIB_ERR_INVALID_ARG);
        return 0;
    });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.value, 0);
}

TEST_F(FsHelpersSandbox, DirSizeCountsEachDirectoryOnceAndNoHiddenNames) {
    sb().write("/volume1/t/a", std::string(100, 'a'));
    sb().write("/volume1/t/sub/b", std::string(20, 'b'));
    sb().write("/volume1/t/.hidden", std::string(1000, 'h'));
    sb().write("/volume1/t/sub/.h2", std::string(1000, 'h'));
    sb().write("/volume1/other/c", std::string(3, 'c'));
    sb().symlink("/volume1/t", "/volume1/t/sub/loop");
    sb().symlink("/volume1/other", "/volume1/t/out");
    sb().symlink("/volume1/t/a", "/volume1/t/alink");
    sb().write("/volume1/h/.only", "xxxx");
    auto r = sb().call([] {
        REQUIRE(KESTFSGetFullDirSize("/volume1/t") == 100 + 20 + 3 + 100);
        REQUIRE(KESTFSGetFullDirSize("/volume1/h") == 0);
        REQUIRE(KESTFSGetFullDirSize("/volume1/t/a") == 0 && KLIBCErrorGet() == KLIB_ERR_BAD_PATH);
        return 0;
    });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.value, 0);
}

// A share's user may nest folders as deep as they like: the count reaches
// the bottom on a small stack, or gives 0 for what it cannot open.
TEST_F(FsHelpersSandbox, DirSizeOfATreeNestedDeepNeverCrashes) {
    auto r = sb().call(
        [] {
            constexpr int kDepth = 5000;
            REQUIRE(::mkdir("/volume1/deep", 0755) == 0);
            int fd = ::open("/volume1/deep", O_RDONLY | O_DIRECTORY);
            for (int i = 0; i < kDepth && fd >= 0; ++i) {
                REQUIRE(::mkdirat(fd, "d", 0755) == 0);
                const int sub = ::openat(fd, "d", O_RDONLY | O_DIRECTORY);
                ::close(fd);
                fd = sub;
            }
            REQUIRE(fd >= 0);
            const int f = ::openat(fd, "bottom", O_WRONLY | O_CREAT, 0644);
            REQUIRE(f >= 0 && ::write(f, "seven!\n", 7) == 7);
            ::close(f);
            ::close(fd);
            // Room for a descriptor a level, and a stack far smaller than a
            // call a level would take.
            const struct rlimit files {kDepth + 100, kDepth + 100}, stack {256 << 10, 256 << 10};
            REQUIRE(::setrlimit(RLIMIT_NOFILE, &files) == 0 && ::setrlimit(RLIMIT_STACK, &stack) == 0);
            REQUIRE(KESTFSGetFullDirSize("/volume1/deep") == 7);
            return 0;
        },
        120);
    ASSERT_FALSE(r.timed_out);
    ASSERT_TRUE(r.exited) << "died of signal " << r.signal << "\n" << r.err;
    EXPECT_EQ(r.value, 0) << "failed at line " << r.value << "\n" << r.err;
}

TEST_F(FsHelpersSandbox, RemoteAndImageMountsGoDeepestFirst) {
    sb().write("/tmp/mounts.sample",
               "/dev/vg1/volume_1 /volume1 ext4 rw 0 0\n"
               "//srv/x /volume1/s/cifs cifs rw 0 0\n"
               "/volume1/s/a.iso /volume1/s/cifs/deep/iso iso9660 ro 0 0\n"
               "/dev/sdq1 /volume1/s/r reiserfs rw 0 0\n"
               "/dev/loop1 /volume1/sx udf ro 0 0\n"
               "/dev/loop2 /volume1/s udf ro 0 0\n");
    // Root's folders, as the points of root's mounts are: their paths go
    // to the tool as they are.
    for (const char *d : {"/volume1/s", "/volume1/s/cifs", "/volume1/s/cifs/deep", "/volume1/s/cifs/deep/iso",
                          "/volume1/s/r", "/volume1/sx"})
        sb().mkdir(d, 0755);
    auto r = sb().call([] {
        REQUIRE(::unshare(CLONE_NEWNS) == 0);
        REQUIRE(::mount("/tmp/mounts.sample", "/proc/self/mounts", nullptr, MS_BIND, nullptr) == 0);
        // Only the reiserfs bit: nothing at all.
        REQUIRE(KESTFSIsoRemoteUnmount("/volume1/s", 1, 1) == 0);
        REQUIRE(KESTFSIsoRemoteUnmount("/volume1/s/", 32 | 128 | 256 | 1, 1) == 0);
        // Not recursive: only the mount at the path.
        REQUIRE(KESTFSIsoRemoteUnmount("/volume1/s", 256, 0) == 0);
        return 0;
    });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.value, 0);
    std::vector<std::string> points;
    for (const auto &c : sb().calls(kMount)) {
        ASSERT_EQ(c.argv.size(), 3u);
        EXPECT_EQ(c.argv[1], "--remove");
        points.push_back(c.argv[2]);
    }
    EXPECT_EQ(points, (std::vector<std::string>{"/volume1/s/cifs/deep/iso", "/volume1/s/cifs", "/volume1/s/r",
                                                "/volume1/s", "/volume1/s"}));
}

// In a share a user could re-point a folder on the way between the table
// and the tool: the tool gets the point through its folder, held.
TEST_F(FsHelpersSandbox, AMountInAShareGoesToTheToolThroughItsHeldFolder) {
    StandIn checking;
    // Only a mount's root, reached as the descriptor form names it.
    checking.script = R"sh(case "$2" in /proc/self/fd/*/iso) ;; *) exit 3 ;; esac
[ "$(stat -c %d "$2")" != "$(stat -c %d "$2/..")" ] || exit 4)sh";
    sb().standin(kMount, checking);
    sb().mkdir("/volume1/s", 0777);
    sb().mkdir("/volume1/s/iso", 0755);
    sb().write("/tmp/mounts.sample", "/volume1/a.iso /volume1/s/iso iso9660 ro 0 0\n");
    auto r = sb().call([] {
        REQUIRE(::unshare(CLONE_NEWNS) == 0);
        REQUIRE(::mount("none", "/volume1/s/iso", "tmpfs", 0, "size=64k") == 0);
        REQUIRE(::mount("/tmp/mounts.sample", "/proc/self/mounts", nullptr, MS_BIND, nullptr) == 0);
        return KESTFSIsoRemoteUnmount("/volume1/s", 128, 1);
    });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.value, 0) << r.err;
    ASSERT_EQ(sb().calls(kMount).size(), 1u);
}

TEST_F(FsHelpersSandbox, AFailingUnmountIsReported) {
    StandIn failing;
    failing.exit_code = 1;
    sb().standin(kMount, failing);
    sb().write("/tmp/mounts.sample", "//srv/x /volume1/c cifs rw 0 0\n");
    auto r = sb().call([] {
        REQUIRE(::unshare(CLONE_NEWNS) == 0);
        REQUIRE(::mount("/tmp/mounts.sample", "/proc/self/mounts", nullptr, MS_BIND, nullptr) == 0);
        return KESTFSIsoRemoteUnmount("/volume1/c", 32, 1);
    });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.value, -1);
    EXPECT_FALSE(kest::appliance::log_matching(sb(), "Fail to umount /volume1/c[0x2A00").empty());
}

}  // namespace
