// Paths through the appliance's own /var/services/homes link, as the
// home-path check spells them: the file copy and the archive bit take them,
// the link being root's in root's folder and leading to root's homes
// folder; below it the user's links are refused as anywhere in a share.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "kestbackup.h"
#include "kestcopy.h"
#include "kestcore.h"
#include "other_user.hpp"
#include "platform/file_attr.h"
#include "sandbox_fixture.hpp"
#include "share_decoys.hpp"

using kest::appliance::SandboxTest;
using kest::appliance::ShareDecoys;
using kest::test::kShareUser;
using kest::test::kUsersGroup;

namespace {

class CopyHomesLinkSandbox : public SandboxTest {
protected:
    void prepare_sandbox() override {
        sb().tmpfs("/volume1", 16u << 20);
        sb().mkdir("/volume1/homes", 0755);
        sb().mkdir("/volume1/homes/u", 0755, kShareUser, kUsersGroup);
        sb().write("/volume1/homes/u/f", "home file", 0644, kShareUser, kUsersGroup);
        sb().mkdir("/var/services", 0755);
        sb().symlink("/volume1/homes", "/var/services/homes");
        sb().standin("/usr/kest/bin/kestacltool");
        sb().standin("/usr/kest/bin/kestindex");
        decoys.emplace(sb());
        decoys->take();
    }
    std::optional<ShareDecoys> decoys;
};

bool archive_set(const char *path) {
    const int fd = ::open(path, O_RDONLY | O_NOFOLLOW);
    const bool ok = fd >= 0 && kest::platform::file_archive_set(fd) == 0;
    if (fd >= 0) ::close(fd);
    return ok;
}

TEST_F(CopyHomesLinkSandbox, CopyAndArchiveBitTakeTheHomesLink) {
    auto r = sb().call([] {
        KEST_COPY_OPTIONS o{};
        REQUIRE(KESTCopyFileCopy("/var/services/homes/u/f", "/var/services/homes/u/g", &o) == 0);
        REQUIRE(archive_set("/volume1/homes/u/f"));
        REQUIRE(KESTBackupCleanFileArchiveBit("/var/services/homes/u/f") == 0);
        KEST_STAT st{};
        REQUIRE(KLIBCFileLStat("/volume1/homes/u/f", 0, &st) == 0 && !(st.st_attr & 0x02));
        return 0;
    });
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.value, 0) << r.err;
    EXPECT_EQ(sb().read("/volume1/homes/u/g"), "home file");
}

// Below the homes link the user's own link leads nowhere.
TEST_F(CopyHomesLinkSandbox, AUsersLinkBelowTheHomesLinkIsRefused) {
    auto r = sb().call([] {
        REQUIRE(kest::test::as_share_user([] { return ::symlink("/etc", "/volume1/homes/u/e") == 0 ? 0 : 1; }) == 0);
        KEST_COPY_OPTIONS o{};
        REQUIRE(KESTCopyFileCopy("/var/services/homes/u/e/shadow", "/var/services/homes/u/s", &o) == -1);
        REQUIRE(KESTCopyFileCopy("/var/services/homes/u/f", "/var/services/homes/u/e/f", &o) == -1);
        REQUIRE(KESTBackupCleanFileArchiveBit("/var/services/homes/u/e/shadow") == -1);
        return 0;
    });
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.value, 0) << r.err;
    EXPECT_FALSE(sb().exists("/volume1/homes/u/s"));
    EXPECT_FALSE(sb().exists("/etc/f"));
    decoys->expect_untouched();
}

// A homes link that is not root's alone is no trusted prefix: made in a
// /var/services others may write, it is a link like any other.
TEST_F(CopyHomesLinkSandbox, AHomesLinkInAFolderOthersWriteIsRefused) {
    auto r = sb().call([] {
        REQUIRE(::chmod("/var/services", 0777) == 0);
        KEST_COPY_OPTIONS o{};
        REQUIRE(KESTCopyFileCopy("/var/services/homes/u/f", "/var/services/homes/u/g", &o) == -1);
        return 0;
    });
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.value, 0) << r.err;
    EXPECT_FALSE(sb().exists("/volume1/homes/u/g"));
}

}  // namespace
