// A new share on a USB volume whose root is its user's: the user swaps the
// folder root just made for a link to root's 0755 folder, as the folder is
// made (a race, bounded) or as the ACL tool starts (held). Root opens up
// and hands on only the folder it made.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "kestrun.hpp"
#include "other_user.hpp"
#include "shareops/share_change_peers.h"
#include "usb_share_fixture.hpp"

namespace {

using kest::appliance::kRootDecoyDir;
using kest::appliance::kUsbVolume;
using kest::appliance::UserSwapAtProgramStart;

class ShareSetUsbSandbox : public UsbShareSandbox {
protected:
    void expect_decoy_untouched() {
        const struct stat st = sb().lstat(kRootDecoyDir);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_mode & 07777, 0755u);
        EXPECT_EQ(st.st_uid, 0u);
    }
};

int create(const std::string &name, uint32_t attr) {
    ShareRec rec{name, std::string(kUsbVolume) + "/" + name, ""};
    rec.attr = attr;
    KESTSHARE sh = rec.share();
    return KESTShareSet(nullptr, &sh, nullptr);
}

// Held at the ACL tool's start: the folder it is handed is the one made.
TEST_F(ShareSetUsbSandbox, TheDefaultAclGoesOntoTheFolderMade) {
    auto r = sb().call([] {
        UserSwapAtProgramStart swap(
            "acl",
            [] {
                return ::rename("/volumeUSB1/usbshare/usbnew", "/volumeUSB1/usbshare/mine") == 0 &&
                               ::symlink(kRootDecoyDir, "/volumeUSB1/usbshare/usbnew") == 0
                           ? 0
                           : 1;
            },
            [] {
                struct stat st;
                return ::lstat("/volumeUSB1/usbshare/usbnew", &st) == 0 && S_ISDIR(st.st_mode);
            });
        REQUIRE(swap.armed());
        return create("usbnew", KEST_SHARE_ATTR_EDIT_ACL);
    });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.value, 0) << r.err;
    expect_decoy_untouched();
    const std::string args = sb().read(kest::appliance::kAclArgs);
    EXPECT_EQ(args.rfind("-set-share-default-perm /proc/self/fd/", 0), 0u) << args;
    EXPECT_EQ(sb().lstat("/volumeUSB1/usbshare/mine").st_mode & 07777, 0777u);
}

// Raced: the user's watcher swaps each new folder for a link as soon as it
// appears, 30 times; root's opening up never reaches the decoy.
TEST_F(ShareSetUsbSandbox, ANewFolderRacedByItsUserNeverOpensUpTheDecoy) {
    auto r = sb().call(
        [] {
            int ready[2];
            REQUIRE(::pipe(ready) == 0);
            const pid_t watcher = ::fork();
            if (watcher == 0) {
                ::close(ready[0]);
                if (!kest::test::become_share_user()) kest::exit_child(1);
                const int in = ::inotify_init1(IN_CLOEXEC);
                if (in < 0 || ::inotify_add_watch(in, kUsbVolume, IN_CREATE) < 0) kest::exit_child(1);
                (void)!::write(ready[1], "r", 1);
                alignas(struct inotify_event) char buf[4096];
                // Bounded: it ends when nothing has come for 10 s.
                struct pollfd p {in, POLLIN, 0};
                while (::poll(&p, 1, 10000) > 0) {
                    const ssize_t n = ::read(in, buf, sizeof buf);
                    for (ssize_t at = 0; n > 0 && at < n;) {
                        const auto *e = reinterpret_cast<const struct inotify_event *>(buf + at);
                        if ((e->mask & IN_ISDIR) && e->len && std::strncmp(e->name, "race", 4) == 0) {
                            const std::string path = std::string(kUsbVolume) + "/" + e->name;
                            if (::rmdir(path.c_str()) == 0) (void)::symlink(kRootDecoyDir, path.c_str());
                        }
                        at += static_cast<ssize_t>(sizeof(struct inotify_event) + e->len);
                    }
                }
                kest::exit_child(0);
            }
            ::close(ready[1]);
            char c;
            REQUIRE(::read(ready[0], &c, 1) == 1);
            int reached = 0;
            for (int i = 0; i < 30; ++i) {
                (void)create("race" + std::to_string(i), 0);
                struct stat st;
                if (::lstat(kRootDecoyDir, &st) == 0 && (st.st_mode & 07777) != 0755) {
                    ++reached;
                    ::chmod(kRootDecoyDir, 0755);
                }
            }
            ::kill(watcher, SIGKILL);
            ::waitpid(watcher, nullptr, 0);
            return reached;
        },
        120);
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.value, 0) << "times the decoy was opened up; " << r.err;
    expect_decoy_untouched();
}

}  // namespace
