// A path a caller names for root's own files: a link is followed only where
// nobody else could have put it, and none at all once the path has passed a
// folder others can write, however it got there.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "kesttree.hpp"
#include "other_user.hpp"
#include "sandbox_fixture.hpp"

using kest::appliance::SandboxTest;
using kest::test::kShareUser;
using kest::test::kUsersGroup;

namespace {

class TreeNamedSandbox : public SandboxTest {
protected:
    // Builds the shared layout. /etc/rt-decoy/t holds "root's t" and is the target of every
    // planted link. /volume1/homes/u is the user's folder holding "user's f". /var/services/homes
    // is a link made by root, in a folder of root's, that leads to /volume1/homes.
    void prepare_sandbox() override {
        // 4u << 20 is 4 MiB, which is plenty for the few small files and folders the cases make.
        sb().tmpfs("/volume1", 4u << 20);
        sb().mkdir("/etc/rt-decoy", 0755);
        sb().write("/etc/rt-decoy/t", "root's t");
        sb().mkdir("/volume1/homes", 0755);
        sb().mkdir("/volume1/homes/u", 0755, kShareUser, kUsersGroup);
        sb().write("/volume1/homes/u/f", "user's f", 0644, kShareUser, kUsersGroup);
        sb().mkdir("/var/services", 0755);
        // The homes link sits in root's 0755 /var/services, so resolving through it is expected to
        // work. The third case reads "user's f" through it, but the result is not trusted because
        // the file lies in the user's folder.
        sb().symlink("/volume1/homes", "/var/services/homes");
    }
};

TEST_F(TreeNamedSandbox, LinksAreFollowedOnlyWhereNobodyElseCouldHavePutThem) {
    struct Link {
        const char *at;
        uid_t owner;
    };
    struct Case {
        const char *what;
        std::vector<std::pair<std::string, std::pair<mode_t, uid_t>>> dirs;  // made in order
        // A null at means no link is planted. The link is always removed again at the end of the
        // call, so cases do not leak links into each other.
        Link link;  // to /etc/rt-decoy (a folder) when its name ends in "d", else to its file
        const char *asked;
        bool opens;    // reads "root's t" (or "user's f" through the homes link)
        // This is compared with n.dir && n.trusted from resolve_named, so it only matters when
        // opens is true.
        bool trusted;  // when it opens
    };
    const Case cases[] = {
        {"root's link in root's folder", {{"/etc/a", {0755, 0}}}, {"/etc/a/l", 0}, "/etc/a/l", true, true},
        {"root's folder link in root's folder", {{"/etc/a", {0755, 0}}}, {"/etc/a/d", 0}, "/etc/a/d/t", true, true},
        {"the homes link to a user's file", {}, {nullptr, 0}, "/var/services/homes/u/f", true, false},
        {"the user's link at the last component", {}, {"/volume1/homes/u/l", kShareUser}, "/volume1/homes/u/l",
         false, false},
        {"the user's link in the middle", {}, {"/volume1/homes/u/d", kShareUser}, "/volume1/homes/u/d/t", false,
         false},
        {"the user's link through the homes link", {}, {"/volume1/homes/u/d", kShareUser},
         "/var/services/homes/u/d/t", false, false},
        {"root's link in a folder open to all", {{"/volume1/o", {0777, 0}}}, {"/volume1/o/l", 0}, "/volume1/o/l",
         false, false},
        {"root's link in a sticky folder", {{"/volume1/s", {01777, 0}}}, {"/volume1/s/l", 0}, "/volume1/s/l", true,
         true},
        {"the user's link in a sticky folder", {{"/volume1/s", {01777, 0}}}, {"/volume1/s/l", kShareUser},
         "/volume1/s/l", false, false},
        {"root's folder in a sticky folder", {{"/volume1/s", {01777, 0}}, {"/volume1/s/r", {0700, 0}}},
         {"/volume1/s/r/l", 0}, "/volume1/s/r/l", true, true},
        {"root's folder below the user's", {{"/volume1/homes/u/r", {0755, 0}}}, {"/volume1/homes/u/r/l", 0},
         "/volume1/homes/u/r/l", false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto &[path, how] : c.dirs) sb().mkdir(path, how.first, how.second, how.second ? kUsersGroup : 0);
        const Case *cp = &c;
        // Result codes: 0 means refused with ELOOP or ENOTDIR. 1 means opened and read an expected
        // text, with 2 added when resolve_named calls it trusted. 10 means the link could not be
        // planted, 11 means the wrong content was read, and 12 means refused with any other errno.
        // So 10, 11 and 12 can never match an expected 0, 1 or 3.
        auto r = sb().call([cp] {
            if (cp->link.at) {
                const std::string at = cp->link.at;
                // For example, "/etc/a/d" ends in 'd', so it links to the folder and is asked as
                // "/etc/a/d/t". "/etc/a/l" links straight to the file.
                const char *to = at.back() == 'd' ? "/etc/rt-decoy" : "/etc/rt-decoy/t";
                // lchown changes the link itself, not its target, so the case decides who appears
                // to have put it there.
                if (::symlink(to, at.c_str()) != 0 || ::lchown(at.c_str(), cp->link.owner, 0) != 0) return 10;
            }
            const kest::UniqueFd fd(kest::tree::open_named(cp->asked, O_RDONLY));
            // errno is saved at once because resolve_named on the next line may overwrite it.
            const int refused = errno;
            const kest::tree::Named n = kest::tree::resolve_named(cp->asked);
            int rc = 0;
            if (fd) {
                char buf[16] = {};
                // This reads at most 15 bytes so buf stays zero-terminated. "root's t" and "user's
                // f" are 8 bytes each.
                const ssize_t got = ::read(fd.get(), buf, sizeof buf - 1);
                rc = got > 0 && (std::string(buf) == "root's t" || std::string(buf) == "user's f") ? 1 : 11;
                if (n.dir && n.trusted) rc |= 2;
            } else if (refused != ELOOP && refused != ENOTDIR) {
                rc = 12;
            }
            // Whatever it answered, the folders are left as they were.
            if (cp->link.at) ::unlink(cp->link.at);
            return rc;
        });
        ASSERT_TRUE(r.exited) << r.err;
        EXPECT_EQ(r.value, c.opens ? (c.trusted ? 3 : 1) : 0);
        // Only the case's own folders are removed, last made first: /volume1/s/r goes before
        // /volume1/s. The fixture's layout stays for the next case.
        for (auto it = c.dirs.rbegin(); it != c.dirs.rend(); ++it) sb().run({"/bin/rm", "-rf", it->first});
    }
}

}  // namespace
