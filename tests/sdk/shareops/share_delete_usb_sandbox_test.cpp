// A share on a USB volume whose root is its user's, deleted with its data:
// the folder is parked in the volume's @tmp, which lies in the user's
// folder, and removed in the background. When that removal starts, the
// user swaps @tmp for a link to root's folder that holds a folder of the
// parked name; root removes only what it parked.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
#include <string>

#include "kestcore.h"
#include "kestshareops.h"
#include "share/share_internal.h"
#include "shareops/share_change_peers.h"
#include "usb_share_fixture.hpp"

namespace {

using kest::appliance::kRootDecoyDir;
using kest::appliance::kUsbVolume;
using kest::appliance::UserSwapAtProgramStart;

constexpr char kShare[] = "/volumeUSB1/usbshare/usbdata";
constexpr char kArea[] = "/volumeUSB1/usbshare/@tmp";
// Root's folder of the very name the share is parked under.
constexpr char kDecoyParked[] = "/etc/rt-decoy/usbdata.1700000000";

std::time_t fixed_clock(std::time_t *t) {
    if (t) *t = 1700000000;
    return 1700000000;
}

int (*real_parked_remove)(int, const char *);
// The background removal's start, the moment rm started before.
int parked_remove_held(int area, const char *name) {
    kest::appliance::hold_step("rm");
    return real_parked_remove(area, name);
}

class ShareDeleteUsbSandbox : public UsbShareSandbox {
protected:
    void prepare_sandbox() override {
        UsbShareSandbox::prepare_sandbox();
        if (HasFatalFailure()) return;
        kest::appliance::hold_rm(sb());
        sb().mkdir(kDecoyParked, 0755);
        sb().write(std::string(kDecoyParked) + "/keep", "root's");
    }
};

// Swapped when the removal starts, with @tmp the user made beforehand or
// the one root made: root's folder of the parked name stays, and the
// parked folder is gone.
TEST_F(ShareDeleteUsbSandbox, TheRemovalInTheBackgroundRemovesOnlyWhatWasParked) {
    const struct {
        const char *what;
        bool userArea;
    } cases[] = {{"@tmp made by the user first", true}, {"@tmp made by root", false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.userArea) {
            sb().mkdir(kArea, 0777);
            sb().run({"/bin/chown", "1025:100", kArea});
            sb().write(std::string(kArea) + "/mine", "the user's");
        }
        auto r = sb().call([] {
            kest::sdk::share::move_clock = fixed_clock;
            real_parked_remove = kest::sdk::share::change_peers.parked_remove;
            kest::sdk::share::change_peers.parked_remove = parked_remove_held;
            ShareRec rec{"usbdata", kShare, ""};
            KESTSHARE sh = rec.share();
            REQUIRE(KESTShareSet(nullptr, &sh, nullptr) == 0);
            REQUIRE(::mkdir("/volumeUSB1/usbshare/usbdata/d", 0755) == 0);
            int rc = -1;
            {
                UserSwapAtProgramStart swap("rm", [] {
                    return ::rename(kArea, "/volumeUSB1/usbshare/@tmp.moved") == 0 &&
                                   ::symlink(kRootDecoyDir, kArea) == 0
                               ? 0
                               : 1;
                });
                REQUIRE(swap.armed());
                const char *names[] = {"usbdata"};
                KLIB_MRESULT *m = KLIBCMResultAlloc();
                rc = KESTShareDelete(names, 1, 1, &m);
                KLIBCMResultFree(m);
                // Bounded: the removal starts at once.
                for (int i = 0; i < 1000 && ::access(kest::appliance::kSwapFired, F_OK) != 0; ++i) ::usleep(10000);
            }
            while (::wait(nullptr) > 0) {
            }
            return rc;
        });
        ASSERT_TRUE(r.exited);
        EXPECT_EQ(r.value, 0) << r.err;
        EXPECT_TRUE(sb().exists(kest::appliance::kSwapFired));
        ASSERT_TRUE(sb().exists(std::string(kDecoyParked) + "/keep")) << "root's folder of the parked name went";
        EXPECT_EQ(sb().read(std::string(kDecoyParked) + "/keep"), "root's");
        EXPECT_EQ(sb().lstat(kDecoyParked).st_mode & 07777, 0755u);
        EXPECT_FALSE(sb().exists(kShare));
        EXPECT_FALSE(sb().exists("/volumeUSB1/usbshare/@tmp.moved/usbdata.1700000000"));
        if (c.userArea) {
            // The user's folder at the name was moved aside whole, never adopted.
            bool kept = false;
            for (const std::string &n : sb().list(kUsbVolume))
                kept = kept || (n.rfind("@tmp.aside.", 0) == 0 && sb().read(std::string(kUsbVolume) + "/" + n + "/mine") == "the user's");
            EXPECT_TRUE(kept);
        }
        // Clean for the next case.
        for (const std::string &n : sb().list(kUsbVolume)) remove_tree(std::string(kUsbVolume) + "/" + n);
        remove_tree(kest::appliance::kSwapDir);
    }
}

}  // namespace
