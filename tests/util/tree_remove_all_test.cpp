// Removal of a whole tree others can write, by descriptor: as deep as a
// user can nest folders with few descriptors to spare, no link followed out
// of it, no other file system entered, and nothing removed once the top
// entry was swapped.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "kestrun.hpp"
#include "kesttree.hpp"
#include "testsupport.hpp"

using kest::UniqueFd;
using kest::testing::file_exists;
using kest::testing::read_file;
using kest::testing::TempDir;
using kest::testing::write_file;
namespace tree = kest::tree;

namespace {

bool in_ci() {
    const char *ci = std::getenv("CI");
    return ci && std::strcmp(ci, "true") == 0;
}

// top/d/d/... depth folders deep, a file in every hundredth and a link in
// the deepest, made one level at a time from the one above.
bool make_deep(const std::string &top, int depth) {
    if (::mkdir(top.c_str(), 0755) != 0) return false;
    UniqueFd cur(::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    for (int i = 0; cur && i < depth; ++i) {
        if (::mkdirat(cur.get(), "d", 0755) != 0) return false;
        if (i % 100 == 0 && !UniqueFd(::openat(cur.get(), "f", O_WRONLY | O_CREAT | O_CLOEXEC, 0644))) return false;
        cur.reset(::openat(cur.get(), "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    }
    return cur && ::symlinkat("/", cur.get(), "root") == 0;
}

// A tmpfs of the calling process's own at dir (in a mount namespace of its
// own): a deep tree is made and removed there many times faster than on a
// journalled disk.
bool own_tmpfs(const std::string &dir) {
    return ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           ::mount("none", dir.c_str(), "tmpfs", 0, "size=256m") == 0;
}

bool need_root() {
    if (::geteuid() == 0) return true;
    if (in_ci()) ADD_FAILURE() << "needs root to mount";
    return false;
}

// fn's result in a child process: its exit code, or 128 + the signal.
int in_child(const std::function<int()> &fn) {
    const pid_t pid = ::fork();
    if (pid == 0) kest::exit_child(fn());
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// remove_all of dir/name as it is now: 0, or the errno it failed with.
int remove_now(int dir, const char *name) {
    struct stat was;
    if (::fstatat(dir, name, &was, AT_SYMLINK_NOFOLLOW) != 0) return 200;
    errno = 0;
    return tree::remove_all(dir, name, was) == 0 ? 0 : errno;
}

}  // namespace

TEST(TreeRemoveAll, DeepTreesGoWithFewDescriptors) {
    if (!need_root()) GTEST_SKIP() << "needs root to mount";
    for (const int depth : {2000, 100000}) {
        SCOPED_TRACE(depth);
        TempDir t;
        const std::string at = t.path();
        const int rc = in_child([&] {
            if (!own_tmpfs(at)) return 201;
            if (!make_deep(at + "/top", depth)) return 202;
            UniqueFd dir(::open(at.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            const struct rlimit few{64, 64};
            if (::setrlimit(RLIMIT_NOFILE, &few) != 0) return 203;
            if (const int err = remove_now(dir.get(), "top")) return err;
            return file_exists(at + "/top") ? 204 : 0;
        });
        EXPECT_EQ(rc, 0) << std::strerror(rc);
    }
}

// Links inside go as links: what they point at, a folder and a file
// outside, stays whole.
TEST(TreeRemoveAll, LinksAreRemovedNeverFollowed) {
    TempDir t;
    ASSERT_EQ(::mkdir((t / "decoy").c_str(), 0755), 0);
    write_file(t / "decoy/keep", "keep");
    write_file(t / "decoy-file", "keep");
    ASSERT_EQ(::mkdir((t / "top").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((t / "top/a").c_str(), 0755), 0);
    ASSERT_EQ(::symlink((t / "decoy").c_str(), (t / "top/a/dir").c_str()), 0);
    ASSERT_EQ(::symlink("../../decoy-file", (t / "top/a/file").c_str()), 0);
    ASSERT_EQ(::mkfifo((t / "top/a/fifo").c_str(), 0600), 0);
    UniqueFd dir(::open(t.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    EXPECT_EQ(remove_now(dir.get(), "top"), 0);
    EXPECT_FALSE(file_exists(t / "top"));
    EXPECT_EQ(read_file(t / "decoy/keep"), "keep");
    EXPECT_EQ(read_file(t / "decoy-file"), "keep");
    // A link as the top entry goes itself.
    ASSERT_EQ(::symlink((t / "decoy").c_str(), (t / "top").c_str()), 0);
    EXPECT_EQ(remove_now(dir.get(), "top"), 0);
    EXPECT_EQ(read_file(t / "decoy/keep"), "keep");
}

// The top entry swapped after it was looked at: neither goes.
TEST(TreeRemoveAll, ASwappedTopEntryStays) {
    for (const bool asDir : {false, true}) {
        SCOPED_TRACE(asDir ? "folder" : "file");
        TempDir t;
        const auto make = [&] {
            if (asDir) {
                ASSERT_EQ(::mkdir((t / "top").c_str(), 0755), 0);
                write_file(t / "top/f", "f");
            } else {
                write_file(t / "top", "f");
            }
        };
        make();
        UniqueFd dir(::open(t.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        struct stat was;
        ASSERT_EQ(::fstatat(dir.get(), "top", &was, AT_SYMLINK_NOFOLLOW), 0);
        ASSERT_EQ(::rename((t / "top").c_str(), (t / "aside").c_str()), 0);
        make();
        errno = 0;
        EXPECT_NE(tree::remove_all(dir.get(), "top", was), 0);
        EXPECT_EQ(errno, ESTALE);
        EXPECT_TRUE(file_exists(t / (asDir ? "top/f" : "top")));
        EXPECT_TRUE(file_exists(t / (asDir ? "aside/f" : "aside")));
    }
}

// A file system mounted inside (a user's own, say) is not entered: what is
// on it stays, all else goes, and the removal says EXDEV.
TEST(TreeRemoveAll, AnotherFileSystemInsideIsNotEntered) {
    if (!need_root()) GTEST_SKIP() << "needs root to mount";
    TempDir t;
    ASSERT_EQ(::mkdir((t / "top").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((t / "top/a").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((t / "top/a/mnt").c_str(), 0755), 0);
    write_file(t / "top/a/other", "x");
    write_file(t / "top/z", "x");
    const std::string mnt = t / "top/a/mnt";
    const std::string top = t.path();
    const int rc = in_child([&] {
        if (!own_tmpfs(mnt)) return 201;
        write_file(mnt + "/theirs", "theirs");
        UniqueFd dir(::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        const int got = remove_now(dir.get(), "top");
        if (got != EXDEV) return got ? got : 202;
        if (read_file(mnt + "/theirs") != "theirs") return 203;
        if (file_exists(top + "/top/a/other") || file_exists(top + "/top/z")) return 204;
        return 0;
    });
    EXPECT_EQ(rc, 0) << std::strerror(rc);
}
