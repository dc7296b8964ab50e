// KESTFSMkdirP on a USB volume whose root is its user's (uid 1025, mode
// 0777, as a stick formatted elsewhere): the user's link at a component
// that exists is a non-directory in the way, never a way into /etc. The
// appliance's own homes link is a way, never a thing in the way.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>

#include "kestcore.h"
#include "kestfs.h"
#include "other_user.hpp"
#include "sandbox_fixture.hpp"
#include "share_decoys.hpp"

using kest::appliance::SandboxTest;
using kest::appliance::ShareDecoys;
using kest::test::kShareUser;
using kest::test::kUsersGroup;

namespace {

constexpr char kDecoy[] = "/etc/rt-decoy";

class FsMkdirPShareUser : public SandboxTest {
protected:
    void prepare_sandbox() override {
        sb().mkdir("/volumeUSB1", 0755);
        sb().tmpfs("/volumeUSB1/usbshare", 16u << 20);
        sb().mkdir(kDecoy, 0755);
        decoys.emplace(sb());
        decoys->take();
        auto r = sb().call([] {
            return ::chown("/volumeUSB1/usbshare", kShareUser, kUsersGroup) == 0 &&
                           ::chmod("/volumeUSB1/usbshare", 0777) == 0
                       ? 0
                       : 1;
        });
        ASSERT_EQ(r.value, 0);
    }
    std::optional<ShareDecoys> decoys;
};

struct LinkCase {
    const char *what;
    const char *link;  // the user's link to the decoy folder
    const char *path;  // what root makes
    int replace;
    int rc;
    int err;               // errno on failure
    const char *made;      // a folder that is there afterwards
};

// As service placement asks: @database with non-directories replaced, then
// the service's folder below it without; a link at the last component, and
// one at a middle component.
constexpr LinkCase kLinks[] = {
    {"database link replaced", "/volumeUSB1/usbshare/@database", "/volumeUSB1/usbshare/@database", 1, 0, 0,
     "/volumeUSB1/usbshare/@database"},
    {"middle link refused", "/volumeUSB1/usbshare/@database", "/volumeUSB1/usbshare/@database/mysql", 0, -1, ENOTDIR,
     nullptr},
    {"middle link replaced", "/volumeUSB1/usbshare/@database", "/volumeUSB1/usbshare/@database/mysql", 1, 0, 0,
     "/volumeUSB1/usbshare/@database/mysql"},
    {"last link is no folder", "/volumeUSB1/usbshare/@svc", "/volumeUSB1/usbshare/@svc", 0, -1, EEXIST, nullptr},
};

TEST_F(FsMkdirPShareUser, ALinkAtAnExistingComponentIsNeverFollowed) {
    for (const LinkCase &c : kLinks) {
        SCOPED_TRACE(c.what);
        auto r = sb().call([&] {
            // What the case before left, gone; then the user's link.
            ::rmdir((std::string(c.link) + "/mysql").c_str());
            if (::unlink(c.link) != 0) ::rmdir(c.link);
            if (kest::test::as_share_user([&] { return ::symlink(kDecoy, c.link) == 0 ? 0 : 1; }) != 0) return 4;
            errno = 0;
            const int rc = KESTFSMkdirP(c.path, nullptr, c.replace, 1024, 100, 0755);
            if (rc != c.rc) return 1;
            if (rc != 0 && errno != c.err) return 2;
            struct stat st;
            if (c.made && (::lstat(c.made, &st) != 0 || !S_ISDIR(st.st_mode))) return 3;
            return 0;
        });
        ASSERT_TRUE(r.exited) << r.err;
        EXPECT_EQ(r.value, 0);
        EXPECT_FALSE(sb().exists(std::string(kDecoy) + "/mysql"));
        EXPECT_TRUE(sb().list(kDecoy).empty());
        decoys->expect_untouched();
    }
}

// /var/services/homes is root's link in root's folder: a home reached
// through it gets its folder, and the link stays, whether non-directories
// in the way are replaced or not.
TEST_F(FsMkdirPShareUser, TheHomesLinkIsTheWayIntoAHomeNeverInTheWay) {
    sb().mkdir("/volume1/homes", 0755);
    sb().mkdir("/volume1/homes/u", 0755, kShareUser, kUsersGroup);
    sb().mkdir("/var/services", 0755);
    sb().symlink("/volume1/homes", "/var/services/homes");
    for (const int replace : {0, 1}) {
        SCOPED_TRACE(replace);
        auto r = sb().call([&] {
            const std::string made = "/var/services/homes/u/@download" + std::to_string(replace);
            return KESTFSMkdirP((made + "/x").c_str(), nullptr, replace, 1024, 100, 0755) == 0 ? 0 : 1;
        });
        ASSERT_TRUE(r.exited) << r.err;
        EXPECT_EQ(r.value, 0);
        EXPECT_TRUE(S_ISLNK(sb().lstat("/var/services/homes").st_mode));
        EXPECT_TRUE(S_ISDIR(sb().lstat("/volume1/homes/u/@download" + std::to_string(replace) + "/x").st_mode));
    }
}

}  // namespace
