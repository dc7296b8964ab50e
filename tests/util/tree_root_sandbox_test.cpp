// Whose a folder is: root's only when root owns it and nobody else can
// write it or any folder above it up to "/" or a mount's root; a staging
// folder others could have made or filled is moved aside, never adopted.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "kesttree.hpp"
#include "kesttree_root.hpp"
#include "other_user.hpp"
#include "sandbox_fixture.hpp"

using kest::appliance::SandboxTest;
using kest::test::kShareUser;
using kest::test::kUsersGroup;

namespace {

// /volume1 stands for an internal volume whose root stays root's. /volumeUSB1/usbshare is a
// separate tmpfs that is chowned to the uid and gid given and opened to all with 0777, so its root
// is not root's.
class TreeRootSandbox : public SandboxTest {
protected:
    void prepare_sandbox() override {
        // 4u << 20 gives each tmpfs 4 MiB.
        sb().tmpfs("/volume1", 4u << 20);
        sb().tmpfs("/volumeUSB1/usbshare", 4u << 20);
        // A stick formatted elsewhere: its root is the user's, open to all.
        sb().run({"/bin/chown", "1025:100", "/volumeUSB1/usbshare"});
        sb().run({"/bin/chmod", "0777", "/volumeUSB1/usbshare"});
        // /etc/rt-decoy is the target that planted links point at. Its mode and owner are checked
        // after each staging case, which shows that nothing was done to it through a link.
        sb().mkdir("/etc/rt-decoy", 0755);
    }
};

TEST_F(TreeRootSandbox, RootOnlyOnlyWhereNobodyElseWritesUpToATrustedRoot) {
    struct Case {
        const char *what;
        std::vector<std::pair<std::string, std::pair<mode_t, uid_t>>> dirs;  // made in order
        const char *asked;
        bool rootOnly;
    };
    const Case cases[] = {
        {"root's 0700 in an internal volume", {{"/volume1/@tmp", {0700, 0}}}, "/volume1/@tmp", true},
        {"root's 0755 two deep", {{"/volume1/a", {0755, 0}}, {"/volume1/a/b", {0755, 0}}}, "/volume1/a/b", true},
        {"the internal volume's root", {}, "/volume1", true},
        {"root's 0700 on the user's stick", {{"/volumeUSB1/usbshare/@tmp", {0700, 0}}}, "/volumeUSB1/usbshare/@tmp", false},
        {"the stick's root itself", {}, "/volumeUSB1/usbshare", false},
        {"the group may write", {{"/volume1/g", {0770, 0}}}, "/volume1/g", false},
        {"others may write", {{"/volume1/o", {0757, 0}}}, "/volume1/o", false},
        {"sticky, open to all", {{"/volume1/t", {01777, 0}}}, "/volume1/t", false},
        {"the user's own", {{"/volume1/u", {0700, kShareUser}}}, "/volume1/u", false},
        {"root's below an open folder", {{"/volume1/open", {0777, 0}}, {"/volume1/open/in", {0700, 0}}},
         "/volume1/open/in", false},
        {"root's below the user's", {{"/volume1/home", {0755, kShareUser}}, {"/volume1/home/in", {0700, 0}}},
         "/volume1/home/in", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Folders owned by the user get kUsersGroup, and root's folders get group 0.
        for (const auto &[path, how] : c.dirs) sb().mkdir(path, how.first, how.second, how.second ? kUsersGroup : 0);
        const std::string asked = c.asked;
        // A failed open returns 2, which matches neither expected value (1 or 0), so a missing
        // folder fails the case instead of reading as "not root-only".
        auto r = sb().call([&asked] {
            const kest::UniqueFd fd(::open(asked.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            if (!fd) return 2;
            // root_only works on the open descriptor, not on the path.
            return kest::tree::root_only(fd.get()) ? 1 : 0;
        });
        ASSERT_TRUE(r.exited);
        EXPECT_EQ(r.value, c.rootOnly ? 1 : 0);
    }
}

// What stands at the staging folder's name on the user's stick, laid by
// the user: each is moved aside whole, and the folder root works in is a
// fresh one of root's, 0700 and empty.
TEST_F(TreeRootSandbox, StagingFolderOthersCouldReachIsMovedAsideNeverAdopted) {
    // plant runs as the share user through as_share_user and returns 0 on success.
    struct Case {
        const char *what;
        int (*plant)();
    };
    const Case cases[] = {
        {"the user's folder with a file",
         [] { return ::mkdir("/volumeUSB1/usbshare/@tmp", 0777) == 0 && ::mkdir("/volumeUSB1/usbshare/@tmp/x", 0777) == 0 ? 0 : 1; }},
        {"a link to root's folder", [] { return ::symlink("/etc/rt-decoy", "/volumeUSB1/usbshare/@tmp"); }},
        {"a link to the internal volume", [] { return ::symlink("/volume1", "/volumeUSB1/usbshare/@tmp"); }},
        {"a file", [] {
             // O_EXCL makes the open fail if an entry already stands at the name, instead of
             // reusing it.
             const int fd = ::open("/volumeUSB1/usbshare/@tmp", O_WRONLY | O_CREAT | O_EXCL, 0644);
             return fd >= 0 && ::close(fd) == 0 ? 0 : 1;
         }},
        {"a FIFO", [] { return ::mkfifo("/volumeUSB1/usbshare/@tmp", 0666); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        auto r = sb().call([&c] {
            // Whatever a previous case left goes first.
            {
                // Every entry at the stick's root is listed and removed by path, so each case
                // starts from an empty root. Any failure ends the call through REQUIRE.
                std::vector<kest::tree::Entry> es;
                const kest::UniqueFd d(::open("/volumeUSB1/usbshare", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
                REQUIRE(d && kest::tree::list(d.get(), es));
                for (const auto &e : es)
                    REQUIRE(kest::tree::remove_path(("/volumeUSB1/usbshare/" + e.name).c_str()) == 0);
            }
            REQUIRE(kest::test::as_share_user(c.plant) == 0);
            struct stat planted;
            // lstat records the plant itself, never a link's target, for the identity checks
            // below.
            REQUIRE(::lstat("/volumeUSB1/usbshare/@tmp", &planted) == 0);
            const kest::UniqueFd vol(::open("/volumeUSB1/usbshare", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            const kest::UniqueFd area = kest::tree::staging_dir(vol.get(), "@tmp");
            REQUIRE(area);
            struct stat st, named;
            // Masking with 07777 keeps the setuid, setgid and sticky bits, so equality with 0700
            // also means none of those are set.
            REQUIRE(::fstat(area.get(), &st) == 0 && st.st_uid == 0 && st.st_gid == 0 && (st.st_mode & 07777) == 0700);
            // The name @tmp must now lead to the very folder returned, not to another one made
            // beside it.
            REQUIRE(::lstat("/volumeUSB1/usbshare/@tmp", &named) == 0 && kest::tree::same_file(st, named));
            REQUIRE(!kest::tree::same_file(st, planted));
            std::vector<kest::tree::Entry> inside;
            REQUIRE(kest::tree::list(area.get(), inside) && inside.empty());
            // The plant, whole, under a name beside it.
            std::vector<kest::tree::Entry> es;
            // Exactly two entries must remain: the fresh @tmp and one moved-aside plant.
            REQUIRE(kest::tree::list(vol.get(), es) && es.size() == 2);
            for (const auto &e : es) {
                if (e.name == "@tmp") continue;
                // rfind(prefix, 0) == 0 is a prefix test. The suffix after "@tmp.aside." is left
                // unchecked.
                REQUIRE(e.name.rfind("@tmp.aside.", 0) == 0);
                struct stat aside;
                REQUIRE(::fstatat(vol.get(), e.name.c_str(), &aside, AT_SYMLINK_NOFOLLOW) == 0);
                // The same inode with the same mode shows the plant was renamed whole, not copied
                // or recreated.
                REQUIRE(kest::tree::same_file(aside, planted) && aside.st_mode == planted.st_mode);
            }
            return 0;
        });
        ASSERT_TRUE(r.exited);
        EXPECT_EQ(r.value, 0) << r.err;
        const struct stat decoy = sb().lstat("/etc/rt-decoy");
        EXPECT_EQ(decoy.st_mode & 07777, 0755u);
        EXPECT_EQ(decoy.st_uid, 0u);
        // /volume1 must still exist even after a link to it stood at @tmp.
        EXPECT_TRUE(sb().exists("/volume1"));
    }
}

TEST_F(TreeRootSandbox, StagingFolderOfRootsOwnIsKept) {
    sb().mkdir("/volume1/@tmp", 0700);
    sb().write("/volume1/@tmp/work", "root's work");
    auto r = sb().call([] {
        struct stat was;
        REQUIRE(::lstat("/volume1/@tmp", &was) == 0);
        const kest::UniqueFd vol(::open("/volume1", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        const kest::UniqueFd area = kest::tree::staging_dir(vol.get(), "@tmp");
        struct stat st;
        // An existing root-owned 0700 folder is handed back as the same inode, so its contents are
        // kept.
        REQUIRE(area && ::fstat(area.get(), &st) == 0 && kest::tree::same_file(st, was));
        // None there: a fresh one, with the mode asked.
        const kest::UniqueFd fresh = kest::tree::staging_dir(vol.get(), "@new", 0750);
        // The third argument sets the mode of a newly made folder. Here it is 0750, where the call
        // without it gave 0700.
        REQUIRE(fresh && ::fstat(fresh.get(), &st) == 0 && (st.st_mode & 07777) == 0750 && st.st_uid == 0);
        return 0;
    });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.value, 0) << r.err;
    EXPECT_EQ(sb().read("/volume1/@tmp/work"), "root's work");
    // Only @new and @tmp appear, so no aside entry was made for the kept folder.
    EXPECT_EQ(sb().list("/volume1"), (std::vector<std::string>{"@new", "@tmp"}));
}

}  // namespace
