// The toolkit's path resolution against mounts and root's own links: a
// file system mounted inside a share (in the sandbox's mount namespace) is
// never entered, a volume mounted at a folder of root's is, and the homes
// link of root's /var/services is followed only while it and its target
// are root's alone. With openat2 and with the component walk.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "kesttree.hpp"
#include "kesttree_root.hpp"
#include "kestwalk.hpp"
#include "other_user.hpp"
#include "sandbox_fixture.hpp"
#include "user_mount.hpp"

using kest::appliance::SandboxTest;
using kest::test::kShareUser;
using kest::test::kUsersGroup;

namespace {

enum class Resolver { kOpenat2, kWalk };

class TreeMountSandbox : public SandboxTest, public ::testing::WithParamInterface<Resolver> {
protected:
    void prepare_sandbox() override {
        // A volume of its own, with a share others write and a tmpfs
        // mounted inside it.
        sb().tmpfs("/volume1", 8u << 20);
        sb().mkdir("/volume1/s", 0777);
        sb().mkdir("/volume1/s/m", 0777);
        sb().tmpfs("/volume1/s/m", 1u << 20);
        sb().write("/volume1/s/m/f", "other mount");
        sb().write("/volume1/s/f", "share");
        // A USB volume whose root is its user's.
        sb().mkdir("/volumeUSB1", 0755);
        sb().tmpfs("/volumeUSB1/usbshare", 1u << 20);
        sb().write("/volumeUSB1/usbshare/f", "usb");
        sb().mkdir("/volumeUSB1/usbshare/m", 0777);
        sb().tmpfs("/volumeUSB1/usbshare/m", 1u << 20);
        sb().write("/volumeUSB1/usbshare/m/f", "other mount");
        sb().mkdir("/volume1/homes", 0755);
        sb().mkdir("/volume1/homes/u", 0755, kShareUser, kUsersGroup);
        sb().write("/volume1/homes/u/f", "home");
        sb().mkdir("/var/services", 0755);
        sb().symlink("/volume1/homes", "/var/services/homes");
    }
    // What the share user needs to mount a program of their own with
    // fusermount, and the folder /volume1/s/src they mount from.
    void let_the_user_mount() {
        kest::appliance::let_the_user_mount(sb());
        sb().mkdir("/volume1/s/src", 0755, kShareUser, kUsersGroup);
    }
    // What open_at makes of path: the file's text, or "errno <name>".
    // from: the folder a relative path starts at ("" for none).
    // named: as open_named resolves a caller's path instead.
    std::string open(const std::string &path, int flags = O_RDONLY, const std::string &from = "", bool named = false) {
        const bool walk = GetParam() == Resolver::kWalk;
        auto r = sb().call([&] {
            kest::test::set_tree_walk_forced(walk);
            if (::chown("/volumeUSB1/usbshare", kShareUser, kUsersGroup) != 0 ||
                ::chmod("/volumeUSB1/usbshare", 0777) != 0)
                return 1;
            const int dir = from.empty() ? AT_FDCWD : ::open(from.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
            const int fd = named ? kest::tree::open_named(path.c_str(), flags) : kest::tree::open_at(dir, path.c_str(), flags);
            if (dir >= 0) ::close(dir);
            std::string out;
            if (fd < 0) {
                out = std::string("errno ") + (errno == EXDEV ? "EXDEV" : errno == ELOOP ? "ELOOP" : std::to_string(errno));
            } else {
                char buf[64];
                const ssize_t n = ::read(fd, buf, sizeof buf);
                out = n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string("opened");
                ::close(fd);
            }
            std::fwrite(out.data(), 1, out.size(), stdout);
            return 0;
        });
        EXPECT_TRUE(r.exited) << r.err;
        return r.out;
    }
};

TEST_P(TreeMountSandbox, AMountInsideAShareIsNotEntered) {
    const struct {
        const char *path;
        const char *is;
    } cases[] = {
        {"/volume1/s/f", "share"},
        {"/volume1/s/m/f", "errno EXDEV"},
        {"/volume1/s/m", "errno EXDEV"},
        {"/volumeUSB1/usbshare/f", "usb"},
        {"/volumeUSB1/usbshare/m/f", "errno EXDEV"},
        {"/volumeUSB1/usbshare/m", "errno EXDEV"},
    };
    for (const auto &c : cases) EXPECT_EQ(open(c.path), c.is) << c.path;
    // The volume's own mount point, opened as a folder.
    EXPECT_EQ(open("/volumeUSB1/usbshare", O_RDONLY | O_DIRECTORY), "opened");
    EXPECT_EQ(open("/volume1", O_RDONLY | O_DIRECTORY), "opened");
    // From a folder of root's a mount is entered; from a share's, not.
    EXPECT_EQ(open("usbshare/f", O_RDONLY, "/volumeUSB1"), "usb");
    EXPECT_EQ(open("usbshare/m/f", O_RDONLY, "/volumeUSB1"), "errno EXDEV");
    EXPECT_EQ(open("m/f", O_RDONLY, "/volume1/s"), "errno EXDEV");
    EXPECT_EQ(open("s/m/f", O_RDONLY, "/volume1"), "errno EXDEV");
}

TEST_P(TreeMountSandbox, TheHomesLinkIsFollowedOnlyWhileItIsRootsAlone) {
    EXPECT_EQ(open("/var/services/homes/u/f"), "home");
    // As the last component too: the folder of homes itself.
    EXPECT_EQ(open("/var/services/homes"), "opened");
    EXPECT_EQ(open("/var/services/homes", O_RDONLY | O_DIRECTORY), "opened");
    EXPECT_EQ(open("/var/services/homes/", O_RDONLY | O_DIRECTORY), "opened");
    // A service link of root's to a file is no trusted folder.
    sb().symlink("/volume1/homes/u/f", "/var/services/file");
    EXPECT_EQ(open("/var/services/file"), "errno ELOOP");
    // A link of the user's below it is a link.
    auto plant = sb().call([] {
        return kest::test::as_share_user([] { return ::symlink("/etc", "/volume1/homes/u/e") == 0 ? 0 : 1; });
    });
    ASSERT_EQ(plant.value, 0);
    sb().write("/etc/rt", "root's");
    EXPECT_EQ(open("/var/services/homes/u/e/rt"), "errno ELOOP");
    // Root's link anywhere else is a link too.
    sb().symlink("/volume1/homes", "/var/homes");
    EXPECT_EQ(open("/var/homes/u/f"), "errno ELOOP");
    EXPECT_EQ(open("/var/homes"), "errno ELOOP");
    // Its target others may write: no trusted prefix.
    auto r = sb().call([] { return ::chmod("/volume1/homes", 0777); });
    ASSERT_EQ(r.value, 0);
    EXPECT_EQ(open("/var/services/homes/u/f"), "errno ELOOP");
    EXPECT_EQ(open("/var/services/homes"), "errno ELOOP");
}

TEST_P(TreeMountSandbox, TheHomesLinkOfAUserIsNotFollowed) {
    auto r = sb().call([] {
        if (::unlink("/var/services/homes") != 0 || ::chown("/var/services", kShareUser, kUsersGroup) != 0) return 1;
        return kest::test::as_share_user([] { return ::symlink("/volume1/homes", "/var/services/homes") == 0 ? 0 : 1; });
    });
    ASSERT_EQ(r.value, 0);
    EXPECT_EQ(open("/var/services/homes/u/f"), "errno ELOOP");
    EXPECT_EQ(open("/var/services/homes"), "errno ELOOP");
}

// fusermount3 is setuid: a user may mount a file system of their own over
// a folder they own, their home among them, whose folder is root's. What
// answers there is the user's program (it may name itself root's, or never
// answer), so root's resolution never enters it; root's own volumes it
// still enters.
TEST_P(TreeMountSandbox, AUsersFuseMountIsNotEnteredEvenWhereItsFolderIsRoots) {
    let_the_user_mount();
    sb().write("/volume1/s/src/f", "the user's program", 0644, kShareUser, kUsersGroup);
    for (const char *home : {"/volume1/homes/v", "/volume1/homes/w"}) sb().mkdir(home, 0755, kShareUser, kUsersGroup);
    // As the user: a plain mount over an (empty) home of theirs, and one over
    // a second that calls its files root's and unwritable.
    auto m = sb().call([] {
        if (::chmod("/dev/fuse", 0666) != 0) return 2;
        return kest::test::as_share_user([] {
            for (const std::vector<const char *> &argv :
                 {std::vector<const char *>{"/usr/bin/bindfs", "-o", "allow_other", "/volume1/s/src", "/volume1/homes/v", nullptr},
                  std::vector<const char *>{"/usr/bin/bindfs", "-o", "allow_other", "-u", "0", "-g", "0", "-p", "0755", "/volume1/s/src",
                                            "/volume1/homes/w", nullptr}}) {
                const pid_t pid = ::fork();
                if (pid == 0) {
                    ::execv(argv[0], const_cast<char *const *>(argv.data()));
                    ::_exit(127);
                }
                int status = 0;
                if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
                    return 1;
            }
            return 0;
        });
    });
    ASSERT_EQ(m.value, 0) << "bindfs (Debian's bindfs package) could not mount as the user: " << m.err;
    // The mounts are there: the user's program answers to a plain open.
    auto seen = sb().call([] {
        char buf[64] = {};
        const int fd = ::open("/volume1/homes/w/f", O_RDONLY | O_CLOEXEC);
        const bool read = fd >= 0 && ::read(fd, buf, sizeof buf - 1) > 0;
        if (fd >= 0) ::close(fd);
        return read && std::string(buf) == "the user's program" ? 0 : 1;
    });
    ASSERT_EQ(seen.value, 0);
    const struct {
        const char *path;
        int flags;
        const char *is;
    } cases[] = {
        {"/volume1/homes/v/f", O_RDONLY, "errno EXDEV"},
        {"/volume1/homes/v", O_RDONLY | O_DIRECTORY, "errno EXDEV"},
        {"/var/services/homes/v/f", O_RDONLY, "errno EXDEV"},
        {"/volume1/homes/w/f", O_RDONLY, "errno EXDEV"},
        {"/volume1/homes/w", O_RDONLY | O_DIRECTORY, "errno EXDEV"},
        {"/var/services/homes/w/f", O_RDONLY, "errno EXDEV"},
        // Root's own volume, mounted at a folder of root's, still is.
        {"/volume1/s/f", O_RDONLY, "share"},
        {"/volume1", O_RDONLY | O_DIRECTORY, "opened"},
    };
    for (const auto &c : cases) EXPECT_EQ(open(c.path, c.flags), c.is) << c.path;
    // Nor where the core's calls resolve a caller's path.
    for (const auto &c : cases) EXPECT_EQ(open(c.path, c.flags, "", true), c.is) << c.path << " (named)";
    // From root's folder by one name, as a walk opens it.
    EXPECT_EQ(open("v/f", O_RDONLY, "/volume1/homes"), "errno EXDEV");
    EXPECT_EQ(open("w", O_RDONLY | O_DIRECTORY, "/volume1/homes"), "errno EXDEV");
}

// A user's mount whose program stopped answering (the user's own, or one
// that waits for ever by design): root never asks it anything, so neither
// a walk of the share nor a look through it waits on it.
TEST_P(TreeMountSandbox, AUsersMountThatNeverAnswersHoldsNoWalkAndNoLook) {
    let_the_user_mount();
    sb().mkdir("/volume1/s/src/in", 0755, kShareUser, kUsersGroup);
    sb().write("/volume1/s/src/in/f", "the user's program", 0644, kShareUser, kUsersGroup);
    sb().mkdir("/volume1/s/src/m", 0755, kShareUser, kUsersGroup);
    sb().mkdir("/volume1/homes/x", 0755, kShareUser, kUsersGroup);
    const bool walk = GetParam() == Resolver::kWalk;
    auto r = sb().call(
        [walk] {
            std::vector<pid_t> servers;
            for (const char *at : {"/volume1/s/src/m", "/volume1/homes/x"}) {
                const pid_t pid = kest::appliance::mount_as_share_user("/volume1/s/src/in", at);
                if (pid < 0) return 5;
                servers.push_back(pid);
            }
            for (const pid_t pid : servers) ::kill(pid, SIGSTOP);
            // Past the kernel's second of kept attributes.
            ::usleep(1500000);
            kest::test::set_tree_walk_forced(walk);
            struct Refusals : kest::tree::Visitor {
                std::vector<std::string> seen;
                kest::tree::Next enter(const kest::tree::Folder &) override { return kest::tree::Next::kGo; }
                kest::tree::Next entry(const kest::tree::Folder &, const kest::tree::Entry &) override {
                    return kest::tree::Next::kGo;
                }
                kest::tree::Next leave(const kest::tree::Folder &) override { return kest::tree::Next::kGo; }
                kest::tree::Next refused(const kest::tree::Folder &at, const kest::tree::Entry &e, int err) override {
                    seen.push_back((at.path.empty() ? "" : at.path + "/") + e.name + (err == EXDEV ? " EXDEV" : " other"));
                    return kest::tree::Next::kGo;
                }
            } v;
            int rc = 0;
            if (kest::tree::walk(AT_FDCWD, "/volume1/s", v) != 0) rc = 6;
            std::sort(v.seen.begin(), v.seen.end());
            if (rc == 0 && v.seen != std::vector<std::string>{"m EXDEV", "src/m EXDEV"}) rc = 7;
            for (const char *path : {"/volume1/s/src/m/f", "/volume1/homes/x/f", "/var/services/homes/x/f"}) {
                if (rc != 0) break;
                const int fd = kest::tree::open_at(AT_FDCWD, path, O_RDONLY);
                if (fd >= 0) ::close(fd);
                if (fd >= 0 || errno != EXDEV) rc = 8;
            }
            // Nor is such a mount's path given to a program that takes paths.
            for (const char *path : {"/volume1/s/src/m", "/volume1/homes/x"})
                if (rc == 0 && (kest::tree::path_for_peer(path) || errno != EXDEV)) rc = 9;
            for (const pid_t pid : servers) ::kill(pid, SIGKILL);
            for (const pid_t pid : servers) ::waitpid(pid, nullptr, 0);
            return rc;
        },
        20);
    EXPECT_FALSE(r.timed_out) << "root waited on the user's mount";
    EXPECT_EQ(r.value, 0) << r.err;
}

INSTANTIATE_TEST_SUITE_P(Resolvers, TreeMountSandbox, ::testing::Values(Resolver::kOpenat2, Resolver::kWalk),
                         [](const ::testing::TestParamInfo<Resolver> &i) {
                             return i.param == Resolver::kOpenat2 ? "openat2" : "walk";
                         });

}  // namespace
