// The copy to a USB volume whose root is its user's: a staging folder the
// user made first is never adopted, and a swap of it for a link while root
// clears it reaches nothing outside (root's service folder on /volume1
// stays whole).
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "kestcopy.h"
#include "kestcore.h"
#include "kesttree.hpp"
#include "other_user.hpp"
#include "sandbox_fixture.hpp"
#include "share_decoys.hpp"
#include "usb_attack.hpp"

namespace {

using kest::appliance::kUsbVolume;
using kest::appliance::ShareDecoys;
using kest::appliance::UserSwapAtProgramStart;

class UsbStagingSandbox : public kest::appliance::SandboxTest {
protected:
    void prepare_sandbox() override {
        sb().tmpfs("/volume1", 16u << 20);
        kest::appliance::lay_usb_volume(sb());
        kest::appliance::hold_rm(sb());
        sb().standin("/usr/kest/bin/kestacltool");
        sb().standin("/usr/kest/bin/kestindex");
        // A service's own data, root's alone.
        sb().mkdir("/volume1/@svc", 0700);
        sb().write("/volume1/@svc/db", "the service's data", 0600);
        sb().mkdir("/volume1/music", 0777);
        sb().write("/volume1/music/song", "every user's files", 0644, 1025, 100);
        decoys_.emplace(sb());
        decoys_->take();
    }
    std::optional<ShareDecoys> decoys_;
};

// The user's @tmp holding a folder at the copy's name, swapped for a link
// to /volume1 when root's removal starts.
TEST_F(UsbStagingSandbox, AStagingFolderTheUserMadeIsNeverAdopted) {
    for (const int keepSource : {1, 0}) {
        SCOPED_TRACE(keepSource ? "source kept" : "source moved");
        if (!sb().exists("/volume1/@svc/db")) sb().write("/volume1/@svc/db", "the service's data", 0600);
        auto r = sb().call([keepSource] {
            const auto plant = [] {
                return ::mkdir("/volumeUSB1/usbshare/@tmp", 0777) == 0 &&
                               ::mkdir("/volumeUSB1/usbshare/@tmp/@svc", 0777) == 0
                           ? 0
                           : 1;
            };
            REQUIRE(kest::test::as_share_user(plant) == 0);
            UserSwapAtProgramStart swap("rm", [] {
                return ::rename("/volumeUSB1/usbshare/@tmp", "/volumeUSB1/usbshare/@mine") == 0 &&
                               ::symlink("/volume1", "/volumeUSB1/usbshare/@tmp") == 0
                           ? 0
                           : 1;
            });
            REQUIRE(swap.armed());
            REQUIRE(KESTCopyDirToExternal("/volume1/@svc", "/volumeUSB1/usbshare/@svc", keepSource, nullptr) == 0);
            return 0;
        });
        ASSERT_TRUE(r.exited);
        EXPECT_EQ(r.value, 0) << r.err;
        EXPECT_EQ(sb().read("/volumeUSB1/usbshare/@svc/db"), "the service's data");
        EXPECT_EQ(sb().read("/volume1/music/song"), "every user's files");
        decoys_->expect_untouched();
        EXPECT_EQ(sb().exists("/volume1/@svc/db"), keepSource == 1);
        // The user's folder is still theirs, moved aside whole.
        const struct stat staging = sb().lstat("/volumeUSB1/usbshare/@tmp");
        EXPECT_TRUE(S_ISDIR(staging.st_mode));
        EXPECT_EQ(staging.st_uid, 0u);
        EXPECT_EQ(staging.st_mode & 07777, 0700u);
        sb().run({"/bin/sh", "-c", "/.kest-real/rm -rf /volumeUSB1/usbshare/* /volumeUSB1/usbshare/@* /run/swap"});
    }
}

// The user renames root's fresh @tmp away and puts a folder of their own at
// its name, at the first look at the staging path by name (the walk's open
// hook) or at the copy's first entry (its cancel question), whichever comes
// first: the copy lands only in the folder root made and holds.
std::atomic<bool> g_swapped{false};
void swap_staging_once() {
    if (g_swapped.exchange(true)) return;
    (void)kest::test::as_share_user([] {
        return ::rename("/volumeUSB1/usbshare/@tmp", "/volumeUSB1/usbshare/@root") == 0 &&
                       ::mkdir("/volumeUSB1/usbshare/@tmp", 0777) == 0
                   ? 0
                   : 1;
    });
}

TEST_F(UsbStagingSandbox, AStagingFolderSwappedAsTheCopyStartsReceivesNothing) {
    auto r = sb().call([] {
        kest::test::set_tree_open_hook([](int, const char *path) {
            if (std::strncmp(path, "/volumeUSB1/usbshare/@tmp", 25) == 0) swap_staging_once();
        });
        KEST_COPY_OPTIONS o{};
        o.isCancelled = [] {
            swap_staging_once();
            return 0;
        };
        const int rc = KESTCopyDirToExternal("/volume1/@svc", "/volumeUSB1/usbshare/@svc", 1, &o);
        kest::test::set_tree_open_hook({});
        REQUIRE(g_swapped);
        return rc;
    });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.value, 0) << r.err;
    // The user's folder at the staging name holds nothing of root's.
    EXPECT_EQ(sb().list("/volumeUSB1/usbshare/@tmp"), std::vector<std::string>{});
    EXPECT_EQ(sb().read("/volumeUSB1/usbshare/@svc/db"), "the service's data");
    EXPECT_EQ(sb().read("/volume1/@svc/db"), "the service's data");
    EXPECT_EQ(sb().read("/volume1/music/song"), "every user's files");
    decoys_->expect_untouched();
}

}  // namespace
