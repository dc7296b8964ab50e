// A share's own user against the conversion onto an HFS+ destination's
// native attributes: their attribute stream names what root would set
// (a file capability, a trusted attribute), or their destination is a link
// to root's file. Only the names a copy carries land, and only on the file
// the copy holds. No HFS+ volume here: the destination type is the one the
// caller states, and the stand-in keeps native names under "user.".
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <string>

#include "ea_fixture.hpp"
#include "kestea.h"
#include "other_user.hpp"
#include "share_decoys.hpp"

namespace {

using kest::appliance::ShareDecoys;
using kest::test::kShareUser;
using kest::test::kUsersGroup;

constexpr char kDecoyDir[] = "/etc/rt-decoy";
constexpr char kDecoyFile[] = "/etc/rt-decoy/f";
// Owner-execute: a fork needs no mode change to be written.
constexpr char kDecoyTool[] = "/etc/rt-decoy/tool";

class EaNativeShareUser : public ea_test::EaSandbox {
protected:
    void prepare_sandbox() override {
        EaSandbox::prepare_sandbox();
        sb().mkdir("/volume1/s/u", 0755, kShareUser, kUsersGroup);
        sb().write("/volume1/s/u/f", "data", 0644, kShareUser, kUsersGroup);
        sb().mkdir("/volume1/s/u/@eaDir", 0755, kShareUser, kUsersGroup);
        sb().mkdir("/volume1/h", 0777);
        sb().mkdir("/volume1/h/u", 0755, kShareUser, kUsersGroup);
        sb().write("/volume1/h/u/f", "data", 0644, kShareUser, kUsersGroup);
        sb().mkdir(kDecoyDir, 0755);
        decoys.emplace(sb());
        decoys->add(kDecoyFile, "root's file", 0644);
        decoys->add(kDecoyTool, "root's tool", 0755);
        decoys->take();
    }
    std::optional<ShareDecoys> decoys;
};

// Names on the host, as getfattr lists them ("" when none).
std::string host_names(kest::appliance::Sandbox &sb, const std::string &path) {
    auto r = sb.call([&] {
        char buf[4096];
        const ssize_t n = ::llistxattr(path.c_str(), buf, sizeof buf);
        if (n < 0) return 1;
        std::string out;
        for (ssize_t at = 0; at < n; at += static_cast<ssize_t>(std::strlen(buf + at)) + 1) out += std::string(buf + at) + "\n";
        std::fwrite(out.data(), 1, out.size(), stdout);
        return 0;
    });
    return r.out;
}

// The user's stream: a name a copy carries beside names only root could
// set. Written through the library (which makes its companion as root) and
// then given to the user, whose to change it is.
int write_users_stream() {
    const int rc = [] {
        const int fd = KESTEAOpen(1, "/volume1/s/u/f", KEST_EA_STREAM_ATTR, O_RDWR | O_CREAT);
        if (fd < 0) return 1;
        KEST_EAS *eas = KESTEASOpen(fd, KEST_EAS_LOCK_WRITE);
        if (!eas) return 2;
        const unsigned char cap[20] = {0, 0, 0, 2, 0xff, 0xff, 0xff, 0xff};
        int rc = 0;
        if (KESTEASWrite(eas, "com.apple.metadata:tag", "red", 3, 0, 0) != 0) rc = 3;
        if (KESTEASWrite(eas, "security.capability", cap, sizeof cap, 0, 0) != 0) rc = 4;
        if (KESTEASWrite(eas, "trusted.x", "t", 1, 0, 0) != 0) rc = 5;
        if (KESTEASWrite(eas, "system.posix_acl_access", "a", 1, 0, 0) != 0) rc = 6;
        KESTEASClose(eas);
        ::close(fd);
        return rc;
    }();
    if (rc != 0) return rc;
    return ::chown("/volume1/s/u/@eaDir/f@KestEAStream", kShareUser, kUsersGroup) == 0 ? 0 : 7;
}

TEST_F(EaNativeShareUser, StreamsSetOnlyTheNamesACopyCarries) {
    auto r = sb().call([] {
        if (const int w = write_users_stream()) return 100 + w;
        return KESTEAStreamCopyByType("/volume1/s/u/f", "/volume1/h/u/f", 0, KEST_FS_EXT3, KEST_FS_HFSPLUS);
    });
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.value, 0);
    const std::string names = host_names(sb(), "/volume1/h/u/f");
    EXPECT_NE(names.find("user.com.apple.metadata:tag\n"), std::string::npos) << names;
    EXPECT_EQ(names.find("security."), std::string::npos) << names;
    EXPECT_EQ(names.find("trusted."), std::string::npos) << names;
    EXPECT_EQ(names.find("system."), std::string::npos) << names;
}

// The destination renamed away and a link to root's file put at its name:
// the attributes never reach the file the link leads to.
TEST_F(EaNativeShareUser, ALinkAtTheDestinationIsNotFollowed) {
    auto r = sb().call([] {
        if (const int w = write_users_stream()) return 100 + w;
        if (kest::test::as_share_user([] {
                return ::rename("/volume1/h/u/f", "/volume1/h/u/f.old") == 0 &&
                               ::symlink(kDecoyFile, "/volume1/h/u/f") == 0
                           ? 0
                           : 1;
            }) != 0)
            return 9;
        return KESTEAStreamCopyByType("/volume1/s/u/f", "/volume1/h/u/f", 0, KEST_FS_EXT3, KEST_FS_HFSPLUS);
    });
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.value, -1);
    EXPECT_EQ(host_names(sb(), kDecoyFile), "");
    decoys->expect_untouched();
}

// HFS+ to HFS+: the user's own file carries a trusted attribute (set by
// root in the test, as an earlier copy would have): it is not carried, and
// a link at the destination is not followed.
TEST_F(EaNativeShareUser, NativeToNativeCarriesNoTrustedNameAndFollowsNoLink) {
    auto r = sb().call([] {
        REQUIRE(::setxattr("/volume1/s/u/f", "user.com.apple.metadata:tag", "red", 3, 0) == 0);
        REQUIRE(::setxattr("/volume1/s/u/f", "trusted.x", "t", 1, 0) == 0);
        REQUIRE(KESTEAStreamCopyByType("/volume1/s/u/f", "/volume1/h/u/f", 0, KEST_FS_HFSPLUS, KEST_FS_HFSPLUS) ==
                0);
        REQUIRE(::rename("/volume1/h/u/f", "/volume1/h/u/f.old") == 0);
        REQUIRE(::symlink(kDecoyFile, "/volume1/h/u/f") == 0);
        REQUIRE(KESTEAStreamCopyByType("/volume1/s/u/f", "/volume1/h/u/f", 0, KEST_FS_HFSPLUS, KEST_FS_HFSPLUS) ==
                -1);
        return 0;
    });
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.value, 0) << r.err;
    const std::string names = host_names(sb(), "/volume1/h/u/f.old");
    EXPECT_NE(names.find("user.com.apple.metadata:tag\n"), std::string::npos) << names;
    EXPECT_EQ(names.find("trusted."), std::string::npos) << names;
    EXPECT_EQ(host_names(sb(), kDecoyFile), "");
    decoys->expect_untouched();
}

// The resource fork through a link at the destination: the fork is set
// only on a file reached through no link.
TEST_F(EaNativeShareUser, ResourceForkIsNotSetThroughALink) {
    auto r = sb().call([] {
        REQUIRE(::symlink(kDecoyTool, "/volume1/h/u/g") == 0);
        REQUIRE(KESTEAXattrSet("/volume1/h/u/g", "com.apple.ResourceFork", "FORK", 4, 0) == -1);
        return 0;
    });
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.value, 0) << r.err;
    EXPECT_EQ(host_names(sb(), kDecoyTool), "");
    decoys->expect_untouched();
}

}  // namespace
