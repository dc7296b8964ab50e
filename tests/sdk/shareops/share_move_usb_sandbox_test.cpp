// A share moved onto a USB volume whose root is its user's: the user made
// the staging folder first, or re-points the share's new name once root
// put it in place. Root's removal, its mode change and the ACL tool reach
// only what root made; nothing outside the two places changes.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "kestcopy.h"
#include "kestcore.h"
#include "kestshare.h"
#include "kestshareops.h"
#include "kesttree.hpp"
#include "other_user.hpp"
#include "sandbox_fixture.hpp"
#include "share_decoys.hpp"
#include "space_map_fixture.hpp"
#include "usb_attack.hpp"

namespace {

using kest::appliance::kRootDecoyDir;
using kest::appliance::ShareDecoys;
using kest::appliance::UserSwapAtProgramStart;
using kest::test::kShareUser;
using kest::test::kUsersGroup;
namespace sm = kest::testing::space_map;

constexpr char kSrc[] = "/volume1/music";
constexpr char kDst[] = "/volumeUSB1/usbshare/music";

class ShareMoveUsb : public kest::appliance::SandboxTest {
protected:
    void prepare_sandbox() override {
        sb().write("/etc.defaults/kestinfo.conf", std::string(sm::kPorts) + "support_usb_volume=\"yes\"\n");
        sb().write(sm::kPath, sm::file(sm::md_space("/dev/md2", "/volume1")));
        sb().tmpfs("/volume1", 16u << 20, "/dev/md2");
        kest::appliance::lay_usb_volume(sb());
        kest::appliance::hold_rm(sb());
        kest::appliance::acl_tool_writing_its_target(sb());
        sb().standin("/usr/kest/bin/kestindex");
        sb().mkdir(kSrc, 0777);
        sb().mkdir("/volume1/music/sub", 0755, kShareUser, kUsersGroup);
        sb().write("/volume1/music/a", "alpha", 0644, kShareUser, kUsersGroup);
        sb().write("/volume1/music/sub/b", "beta", 0600, kShareUser, kUsersGroup);
        // A root-only service folder beside the share.
        sb().mkdir("/volume1/@svc", 0700);
        sb().write("/volume1/@svc/db", "the service's data", 0600);
        decoys_.emplace(sb());
        decoys_->add("/volume1/@svc/db", "the service's data");
        decoys_->take();
        decoy_dir_ = sb().lstat(kRootDecoyDir);
    }
    void expect_outside_untouched() {
        decoys_->expect_untouched();
        const struct stat now = sb().lstat(kRootDecoyDir);
        EXPECT_EQ(now.st_mode, decoy_dir_.st_mode);
        EXPECT_EQ(now.st_uid, decoy_dir_.st_uid);
    }
    void expect_arrived() {
        EXPECT_EQ(sb().read("/volumeUSB1/usbshare/music/a"), "alpha");
        EXPECT_EQ(sb().read("/volumeUSB1/usbshare/music/sub/b"), "beta");
    }
    std::optional<ShareDecoys> decoys_;
    struct stat decoy_dir_ {};
};

int move(int step) {
    KEST_COPY_OPTIONS o{};
    o.keepOwner = 1;
    o.move = 1;
    return KESTShareMove(kSrc, kDst, step, &o) == 0 ? 0 : KLIBCErrorGet();
}

// The user's @tmp, with a folder at the share's name, swapped for a link
// to /volume1 when root's removal of that folder starts.
TEST_F(ShareMoveUsb, AStagingFolderTheUserMadeIsNeverAdopted) {
    const struct {
        const char *what;
        int step;
        bool sourceStays;
    } cases[] = {
        {"copied to the staging folder", KEST_SHARE_MOVE_COPY_TO_TMP, true},
        {"moved whole", KEST_SHARE_MOVE_ALL, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        sb().run({"/bin/sh", "-c", "/.kest-real/rm -rf /volumeUSB1/usbshare/* /volumeUSB1/usbshare/@* /run/swap"});
        auto r = sb().call(
            [step = c.step] {
                REQUIRE(kest::test::as_share_user([] {
                            return ::mkdir("/volumeUSB1/usbshare/@tmp", 0777) == 0 &&
                                           ::mkdir("/volumeUSB1/usbshare/@tmp/music", 0777) == 0
                                       ? 0
                                       : 1;
                        }) == 0);
                UserSwapAtProgramStart swap("rm", [] {
                    return ::rename("/volumeUSB1/usbshare/@tmp", "/volumeUSB1/usbshare/@mine") == 0 &&
                                   ::symlink("/volume1", "/volumeUSB1/usbshare/@tmp") == 0
                               ? 0
                               : 1;
                });
                REQUIRE(swap.armed());
                return move(step);
            },
            60);
        ASSERT_TRUE(r.exited);
        EXPECT_EQ(r.value, 0) << r.err;
        expect_outside_untouched();
        if (c.sourceStays) {
            EXPECT_EQ(sb().read("/volume1/music/a"), "alpha");
            EXPECT_EQ(sb().read("/volumeUSB1/usbshare/@tmp/music/sub/b"), "beta");
        } else {
            expect_arrived();
        }
        const struct stat area = sb().lstat("/volumeUSB1/usbshare/@tmp");
        EXPECT_TRUE(S_ISDIR(area.st_mode));
        EXPECT_EQ(area.st_uid, 0u);
    }
}

// The user renames root's freshly placed folder away and puts a link to
// root's 0755 folder at its name: at root's first lookup after the rename,
// or when the ACL tool first starts after it (both before the mode change).
TEST_F(ShareMoveUsb, ThePlacedFolderIsChangedByDescriptor) {
    const struct {
        const char *what;
        bool atToolStart;
    } cases[] = {{"at root's first lookup after the rename", false}, {"at the first program root starts then", true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        auto r = sb().call(
            [at = c.atToolStart] {
                const auto swap = [] {
                    return ::rename(kDst, "/volumeUSB1/usbshare/mine") == 0 && ::symlink(kRootDecoyDir, kDst) == 0
                               ? 0
                               : 1;
                };
                std::optional<UserSwapAtProgramStart> held;
                if (at) {
                    held.emplace("acl", swap, [] {
                        struct stat st;
                        return ::lstat(kDst, &st) == 0 && S_ISDIR(st.st_mode);
                    });
                    REQUIRE(held->armed());
                } else {
                    static std::atomic<bool> fired{false};
                    kest::test::set_tree_open_hook([swap](int, const char *) {
                        struct stat st;
                        if (fired || ::lstat(kDst, &st) != 0 || !S_ISDIR(st.st_mode)) return;
                        fired = true;
                        (void)kest::test::as_share_user(swap);
                    });
                }
                const int rc = move(KEST_SHARE_MOVE_ALL);
                kest::test::set_tree_open_hook({});
                return rc;
            },
            60);
        ASSERT_TRUE(r.exited);
        EXPECT_EQ(r.value, 0) << r.err;
        expect_outside_untouched();
        // What root placed, wherever the user put it, got the mode.
        EXPECT_EQ(sb().lstat("/volumeUSB1/usbshare/mine").st_mode & 07777, 0777u);
        EXPECT_EQ(sb().read("/volumeUSB1/usbshare/mine/a"), "alpha");
        sb().run({"/bin/sh", "-c", "/.kest-real/rm -rf /volumeUSB1/usbshare/* /volumeUSB1/usbshare/@* /run/swap /run/acl.args"});
        sb().mkdir(kSrc, 0777);
        sb().mkdir("/volume1/music/sub", 0755, kShareUser, kUsersGroup);
        sb().write("/volume1/music/a", "alpha", 0644, kShareUser, kUsersGroup);
        sb().write("/volume1/music/sub/b", "beta", 0600, kShareUser, kUsersGroup);
    }
}

}  // namespace

// A direct move into an empty folder of the user's whose parent the user
// swaps for a link to /etc as the copy starts: the copy fails, and what it
// clears of the destination afterwards is the folder root checked, never
// root's folder the path now leads to.
TEST_F(ShareMoveUsb, AFailedDirectCopyClearsOnlyTheFolderItChecked) {
    sb().mkdir("/volumeUSB1/usbshare/box", 0755, kShareUser, kUsersGroup);
    sb().mkdir("/volumeUSB1/usbshare/box/rt-decoy", 0755, kShareUser, kUsersGroup);
    sb().write("/etc/rt-decoy/f", "root's f", 0644);
    auto r = sb().call(
        [] {
            static std::atomic<bool> fired{false};
            // When the copy opens the destination's parent: after root
            // looked at the destination.
            kest::test::set_tree_open_hook([](int, const char *path) {
                if (std::strcmp(path, "/volumeUSB1/usbshare/box") != 0 || fired.exchange(true)) return;
                (void)kest::test::as_share_user([] {
                    return ::rename("/volumeUSB1/usbshare/box", "/volumeUSB1/usbshare/mine") == 0 &&
                                   ::symlink("/etc", "/volumeUSB1/usbshare/box") == 0
                               ? 0
                               : 1;
                });
            });
            KEST_COPY_OPTIONS o{};
            o.keepOwner = 1;
            const int rc = KESTShareMove(kSrc, "/volumeUSB1/usbshare/box/rt-decoy", KEST_SHARE_MOVE_DIRECT, &o);
            kest::test::set_tree_open_hook({});
            return fired ? rc : 2;
        },
        60);
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.value, -1) << r.err;
    expect_outside_untouched();
    EXPECT_EQ(sb().list(kRootDecoyDir), std::vector<std::string>{"f"});
    EXPECT_EQ(sb().read("/etc/rt-decoy/f"), "root's f");
    EXPECT_EQ(sb().read("/volume1/music/a"), "alpha");
}
