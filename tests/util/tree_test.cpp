// The toolkit's walk of trees others can write: links planted at every
// component (with openat2 and with the component walk of kernels without
// it), FIFOs and folders where a file is expected, a folder swapped for a
// link between a caller's look and its open, and removal, rename and
// recreation checked against what was there.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kesttree.hpp"
#include "testsupport.hpp"

using kest::UniqueFd;
using kest::testing::read_file;
using kest::testing::TempDir;
using kest::testing::write_file;
namespace tree = kest::tree;

namespace {

enum class Resolver { kOpenat2, kWalk };

std::string resolver_name(const ::testing::TestParamInfo<Resolver> &i) {
    return i.param == Resolver::kOpenat2 ? "openat2" : "walk";
}

// inside/a/b/f (a file), next to outside/a/b/f: each link planted points
// at the same place under outside, so a followed link would open it.
struct Layout {
    Layout() {
        for (const char *root : {"inside", "outside"}) {
            EXPECT_EQ(::mkdir((t / root).c_str(), 0755), 0);
            EXPECT_EQ(::mkdir((t / root + "/a").c_str(), 0755), 0);
            EXPECT_EQ(::mkdir((t / root + "/a/b").c_str(), 0755), 0);
            write_file(t / root + "/a/b/f", root, 0640);
        }
        base.reset(::open((t / "inside").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        EXPECT_TRUE(base);
    }
    // Replaces inside/<rel> with a link to outside/<rel>.
    void plant_link(const std::string &rel) {
        const std::string at = t / "inside/" + rel;
        ASSERT_EQ(std::system(("rm -rf '" + at + "'").c_str()), 0);
        ASSERT_EQ(::symlink((t / "outside/" + rel).c_str(), at.c_str()), 0);
    }
    TempDir t;
    UniqueFd base;
};

class TreeTest : public ::testing::TestWithParam<Resolver>, protected Layout {
protected:
    void SetUp() override { kest::test::set_tree_walk_forced(GetParam() == Resolver::kWalk); }
    void TearDown() override {
        kest::test::set_tree_walk_forced(false);
        kest::test::set_tree_open_hook({});
    }
};

TEST_P(TreeTest, PlainPathsOpenRelativeAndAbsolute) {
    UniqueFd rel = tree::open_path(base.get(), "a/b/f", O_RDONLY);
    ASSERT_TRUE(rel) << std::strerror(errno);
    UniqueFd abs = tree::open_path(AT_FDCWD, t / "inside/a/b/f", O_RDONLY);
    ASSERT_TRUE(abs) << std::strerror(errno);
    char buf[16] = {};
    EXPECT_EQ(::read(abs.get(), buf, sizeof buf), 6);
    EXPECT_STREQ(buf, "inside");
    EXPECT_TRUE(::fcntl(rel.get(), F_GETFD) & FD_CLOEXEC);
    UniqueFd dotted = tree::open_path(base.get(), "a/./b/../b//f", O_RDONLY);
    EXPECT_TRUE(dotted) << std::strerror(errno);
    // O_PATH, which openat2 takes with only a few other flags.
    UniqueFd path = tree::open_path(AT_FDCWD, t / "inside/a/b/f", O_PATH);
    ASSERT_TRUE(path) << std::strerror(errno);
    struct stat a, b;
    ASSERT_EQ(::fstat(path.get(), &a), 0);
    ASSERT_EQ(::fstat(rel.get(), &b), 0);
    EXPECT_TRUE(tree::same_file(a, b));
}

// A link at each component, the last included, relative and absolute, and
// a magic link of /proc: none is followed.
TEST_P(TreeTest, NoLinkIsFollowedAtAnyComponent) {
    for (const char *at : {"a", "a/b", "a/b/f"}) {
        SCOPED_TRACE(at);
        Layout l;
        l.plant_link(at);
        for (const bool absolute : {false, true}) {
            errno = 0;
            UniqueFd fd = absolute ? tree::open_path(AT_FDCWD, l.t / "inside/a/b/f", O_RDONLY)
                                   : tree::open_path(l.base.get(), "a/b/f", O_RDONLY);
            EXPECT_FALSE(fd) << (absolute ? "absolute" : "relative");
            EXPECT_TRUE(errno == ELOOP || errno == ENOTDIR) << std::strerror(errno);
            EXPECT_FALSE(tree::open_file(l.base.get(), "a/b/f", O_WRONLY | O_TRUNC));
            EXPECT_FALSE(tree::open_parent(l.base.get(), "a/b/f/x"));
        }
        EXPECT_EQ(read_file(l.t / "outside/a/b/f"), "outside");
    }
    UniqueFd mine(::open((t / "inside/a/b/f").c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(mine);
    const std::string magic = "/proc/self/fd/" + std::to_string(mine.get());
    EXPECT_FALSE(tree::open_path(AT_FDCWD, magic, O_RDONLY));
    EXPECT_FALSE(tree::open_dir(AT_FDCWD, "/proc/self/cwd"));
}

// What is no regular file is never kept, and nothing waits on a FIFO that
// has no writer (or no reader).
TEST_P(TreeTest, OpenFileTakesOnlyARegularFile) {
    ASSERT_EQ(::mkfifo((t / "inside/fifo").c_str(), 0666), 0);
    struct Case {
        const char *name;
        int flags;
        int err;
    } cases[] = {
        {"fifo", O_RDONLY, EINVAL},
        {"fifo", O_RDWR, EINVAL},
        {"a", O_RDONLY, EISDIR},
        {"missing", O_RDONLY, ENOENT},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        errno = 0;
        EXPECT_FALSE(tree::open_file(base.get(), c.name, c.flags));
        EXPECT_EQ(errno, c.err);
    }
    errno = 0;
    EXPECT_FALSE(tree::open_file(base.get(), "fifo", O_WRONLY));
    EXPECT_TRUE(errno == ENXIO || errno == EINVAL) << std::strerror(errno);

    struct stat st;
    UniqueFd f = tree::open_file(base.get(), "a/b/f", O_RDWR | O_TRUNC, 0, &st);
    ASSERT_TRUE(f) << std::strerror(errno);
    EXPECT_FALSE(::fcntl(f.get(), F_GETFL) & O_NONBLOCK);
    EXPECT_EQ(st.st_size, 0);
    EXPECT_EQ(read_file(t / "inside/a/b/f"), "");
    UniqueFd nb = tree::open_file(base.get(), "a/b/f", O_RDONLY | O_NONBLOCK);
    ASSERT_TRUE(nb);
    EXPECT_TRUE(::fcntl(nb.get(), F_GETFL) & O_NONBLOCK);

    UniqueFd made = tree::open_file(base.get(), "a/new", O_WRONLY | O_CREAT | O_EXCL, 0600);
    ASSERT_TRUE(made) << std::strerror(errno);
    EXPECT_EQ(::fstat(made.get(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    EXPECT_TRUE(tree::open_dir(base.get(), "a/b", &st));
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_FALSE(tree::open_dir(base.get(), "a/b/f"));
    EXPECT_FALSE(tree::open_dir(base.get(), "fifo"));
}

// The caller looked at inside/a and found a folder; the user swaps it for a
// link before the open resolves it (the hook plays that moment).
TEST_P(TreeTest, FolderSwappedForALinkBeforeTheOpen) {
    struct stat st;
    ASSERT_EQ(::fstatat(base.get(), "a", &st, AT_SYMLINK_NOFOLLOW), 0);
    ASSERT_TRUE(S_ISDIR(st.st_mode));
    const std::string in = t / "inside/a", aside = t / "inside/a.old", out = t / "outside/a";
    kest::test::set_tree_open_hook([&](int, const char *) {
        ASSERT_EQ(::rename(in.c_str(), aside.c_str()), 0);
        ASSERT_EQ(::symlink(out.c_str(), in.c_str()), 0);
        kest::test::set_tree_open_hook({});
    });
    EXPECT_FALSE(tree::open_file(base.get(), "a/b/f", O_RDWR | O_TRUNC));
    EXPECT_EQ(read_file(t / "outside/a/b/f"), "outside");
}

TEST_P(TreeTest, OpenParentGivesTheFolderAndTheName) {
    struct Case {
        std::string path;
        std::string dir;  // under t, "" when refused
        std::string name;
    } cases[] = {
        {"a/b/f", "inside/a/b", "f"}, {"a/b/", "inside/a", "b"}, {"f", "inside", "f"},
        {".", "", ""},                 {"a/..", "", ""},          {"", "", ""},
    };
    struct stat want, got;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        tree::At at = tree::open_parent(base.get(), c.path);
        if (c.dir.empty()) {
            EXPECT_FALSE(at);
            continue;
        }
        ASSERT_TRUE(at) << std::strerror(errno);
        EXPECT_EQ(at.name, c.name);
        ASSERT_EQ(::stat((t / c.dir).c_str(), &want), 0);
        ASSERT_EQ(::fstat(at.dir.get(), &got), 0);
        EXPECT_TRUE(tree::same_file(want, got));
    }
    tree::At root = tree::open_parent(AT_FDCWD, "/etc");
    ASSERT_TRUE(root);
    EXPECT_EQ(root.name, "etc");
    plant_link("a/b");
    EXPECT_FALSE(tree::open_parent(base.get(), "a/b/f"));
}

INSTANTIATE_TEST_SUITE_P(Resolvers, TreeTest, ::testing::Values(Resolver::kOpenat2, Resolver::kWalk), resolver_name);

TEST(TreeList, ListsEveryEntryOnceEachTime) {
    TempDir t;
    write_file(t / "x", "");
    ASSERT_EQ(::mkdir((t / "d").c_str(), 0755), 0);
    ASSERT_EQ(::symlink("/etc", (t / "l").c_str()), 0);
    UniqueFd fd(::open(t.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    std::vector<tree::Entry> got;
    ASSERT_TRUE(tree::list(fd.get(), got));
    std::vector<std::string> names;
    for (const auto &e : got) names.push_back(e.name);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"d", "l", "x"}));
    ASSERT_TRUE(tree::list(fd.get(), got));
    EXPECT_EQ(got.size(), 3u);
    for (const auto &e : got)
        EXPECT_EQ(e.type, e.name == "d" ? DT_DIR : e.name == "l" ? DT_LNK : DT_REG) << e.name;
}

// What cannot be listed says why, and the listing ends at once.
TEST(TreeList, AFailedListingSaysWhy) {
    TempDir t;
    write_file(t / "x", "");
    UniqueFd file(::open((t / "x").c_str(), O_RDONLY | O_CLOEXEC));
    struct Case {
        const char *what;
        int fd;
        int err;
    } cases[] = {{"a file", file.get(), ENOTDIR}, {"no descriptor", -1, EBADF}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        tree::Listing l(c.fd);
        tree::Entry e;
        EXPECT_FALSE(l.next(e));
        EXPECT_EQ(l.error(), c.err);
        std::vector<tree::Entry> got;
        errno = 0;
        EXPECT_FALSE(tree::list(c.fd, got));
        EXPECT_EQ(errno, c.err);
    }
}

// The descriptor's own path leads to the file held, after its name was
// given to a link.
TEST(TreeFdPath, LeadsToTheFileHeldNotToItsName) {
    TempDir t;
    write_file(t / "f", "held");
    UniqueFd fd(::open((t / "f").c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_EQ(::rename((t / "f").c_str(), (t / "g").c_str()), 0);
    ASSERT_EQ(::symlink("/etc/hostname", (t / "f").c_str()), 0);
    EXPECT_EQ(read_file(tree::fd_path(fd.get())), "held");
}

// What was copied is removed or renamed only while it is still there; an
// entry swapped in meanwhile stays.
TEST(TreeRemove, RemoveAndRenameOnlyTheEntryThatWasLookedAt) {
    TempDir t;
    UniqueFd dir(::open(t.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    for (const bool asDir : {false, true}) {
        SCOPED_TRACE(asDir ? "folder" : "file");
        const auto make = [&](const std::string &n) {
            if (asDir) ASSERT_EQ(::mkdir((t / n).c_str(), 0755), 0);
            else write_file(t / n, n);
        };
        make("e");
        struct stat was;
        ASSERT_EQ(::fstatat(dir.get(), "e", &was, AT_SYMLINK_NOFOLLOW), 0);
        // Swapped: the user's own entry of the same name (the old one kept
        // aside, so its inode is not given again).
        ASSERT_EQ(::rename((t / "e").c_str(), (t / (asDir ? "e.dir" : "e.file")).c_str()), 0);
        make("e");
        errno = 0;
        EXPECT_NE(tree::remove_same(dir.get(), "e", was), 0);
        EXPECT_EQ(errno, ESTALE);
        errno = 0;
        EXPECT_NE(tree::rename_same(dir.get(), "e", dir.get(), "moved", was), 0);
        EXPECT_EQ(errno, ESTALE);
        EXPECT_TRUE(kest::testing::file_exists(t / "e"));
        ASSERT_EQ(::fstatat(dir.get(), "e", &was, AT_SYMLINK_NOFOLLOW), 0);
        EXPECT_EQ(tree::rename_same(dir.get(), "e", dir.get(), "moved", was, RENAME_NOREPLACE), 0);
        EXPECT_EQ(tree::remove_same(dir.get(), "moved", was), 0);
        EXPECT_FALSE(kest::testing::file_exists(t / "moved"));
        EXPECT_FALSE(kest::testing::file_exists(t / "e"));
    }
}

// Links come back as the same link, never followed (the target may be
// missing or outside); FIFOs as FIFOs with their permission bits; nothing
// else is made.
TEST(TreeSpecial, RecreatesLinksAndFifosOnly) {
    TempDir t;
    ASSERT_EQ(::mkdir((t / "src").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((t / "dst").c_str(), 0755), 0);
    UniqueFd s(::open((t / "src").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    UniqueFd d(::open((t / "dst").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_EQ(::symlink("/etc/shadow", (t / "src/abs").c_str()), 0);
    ASSERT_EQ(::symlink("../no/such", (t / "src/dangling").c_str()), 0);
    ASSERT_EQ(::mkfifo((t / "src/fifo").c_str(), 0640), 0);
    const int sock = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(sock, 0);
    UniqueFd sockFd(sock);
    struct sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    std::snprintf(sa.sun_path, sizeof sa.sun_path, "%s", (t / "src/sock").c_str());
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr *>(&sa), sizeof sa), 0);

    for (const char *n : {"abs", "dangling", "fifo"}) {
        SCOPED_TRACE(n);
        struct stat st, got;
        ASSERT_EQ(::fstatat(s.get(), n, &st, AT_SYMLINK_NOFOLLOW), 0);
        ASSERT_EQ(tree::copy_special(s.get(), n, st, d.get(), n), 0) << std::strerror(errno);
        ASSERT_EQ(::fstatat(d.get(), n, &got, AT_SYMLINK_NOFOLLOW), 0);
        EXPECT_EQ(got.st_mode & S_IFMT, st.st_mode & S_IFMT);
        if (S_ISFIFO(st.st_mode)) {
            EXPECT_EQ(got.st_mode & 0777, 0640u);
        }
    }
    char buf[64] = {};
    ASSERT_EQ(::readlinkat(d.get(), "dangling", buf, sizeof buf - 1), 10);
    EXPECT_STREQ(buf, "../no/such");
    struct stat st;
    ASSERT_EQ(::fstatat(s.get(), "sock", &st, AT_SYMLINK_NOFOLLOW), 0);
    errno = 0;
    EXPECT_NE(tree::copy_special(s.get(), "sock", st, d.get(), "sock"), 0);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_NE(::faccessat(d.get(), "sock", F_OK, AT_SYMLINK_NOFOLLOW), 0);
    // A link replaced by a longer one after it was looked at.
    ASSERT_EQ(::fstatat(s.get(), "abs", &st, AT_SYMLINK_NOFOLLOW), 0);
    ASSERT_EQ(::unlinkat(s.get(), "abs", 0), 0);
    ASSERT_EQ(::symlink("/etc/shadow-longer", (t / "src/abs").c_str()), 0);
    errno = 0;
    EXPECT_NE(tree::copy_special(s.get(), "abs", st, d.get(), "abs2"), 0);
    EXPECT_EQ(errno, ESTALE);
}

}  // namespace
