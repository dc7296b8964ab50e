// The toolkit's path resolution against mounts and root's own links: a
// file system mounted inside a share (in the sandbox's mount namespace) is
// never entered, a volume mounted at a folder of root's is, and the homes
// link of root's /var/services is followed only while it and its target
// are root's alone. With openat2 and with the component walk.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "kesttree.hpp"
#include "other_user.hpp"
#include "sandbox_fixture.hpp"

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
    // What open_at makes of path: the file's text, or "errno <name>".
    // from: the folder a relative path starts at ("" for none).
    std::string open(const std::string &path, int flags = O_RDONLY, const std::string &from = "") {
        const bool walk = GetParam() == Resolver::kWalk;
        auto r = sb().call([&] {
            kest::test::set_tree_walk_forced(walk);
            if (::chown("/volumeUSB1/usbshare", kShareUser, kUsersGroup) != 0 ||
                ::chmod("/volumeUSB1/usbshare", 0777) != 0)
                return 1;
            const int dir = from.empty() ? AT_FDCWD : ::open(from.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
            const int fd = kest::tree::open_at(dir, path.c_str(), flags);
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

INSTANTIATE_TEST_SUITE_P(Resolvers, TreeMountSandbox, ::testing::Values(Resolver::kOpenat2, Resolver::kWalk),
                         [](const ::testing::TestParamInfo<Resolver> &i) {
                             return i.param == Resolver::kOpenat2 ? "openat2" : "walk";
                         });

}  // namespace
