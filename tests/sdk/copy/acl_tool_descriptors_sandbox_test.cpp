// The ACL tool is handed what root holds, never a name: the share user
// swaps the destination for a link to root's files the moment the tool
// starts, and the tool (a stand-in that writes to its target as the real
// one does) still reaches only what root made.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "kestcopy.h"
#include "kestcore.h"
#include "kestea.h"
#include "other_user.hpp"
#include "sandbox_fixture.hpp"
#include "share_decoys.hpp"
#include "usb_attack.hpp"

namespace {

using kest::appliance::kRootDecoyDir;
using kest::appliance::ShareDecoys;
using kest::appliance::UserSwapAtProgramStart;

struct AclCase {
    const char *name;
    const char *target;  // what the user re-points when the tool starts
    const char *decoy;   // where the link leads
    int (*work)();       // root's call
};

int file_copy_acl() {
    KEST_COPY_OPTIONS o{};
    o.copyAcl = 1;
    return KESTCopyFileCopy("/volumeUSB1/usbshare/in/a", "/volumeUSB1/usbshare/out/a", &o);
}
int file_copy_inherit() {
    KEST_COPY_OPTIONS o{};
    o.enforceAclInherit = 1;
    return KESTCopyFileCopy("/volumeUSB1/usbshare/in/a", "/volumeUSB1/usbshare/out/a", &o);
}
int tree_copy_acl() {
    KEST_COPY_OPTIONS o{};
    o.copyAcl = 1;
    return KESTCopyFileCopyDirectory("/volumeUSB1/usbshare/in/empty", "/volumeUSB1/usbshare/out/empty", &o);
}
int eadir_made() { return KESTEAMkdir(0, "/volumeUSB1/usbshare/out/@eaDir"); }

const AclCase kCases[] = {
    {"FileCopy", "/volumeUSB1/usbshare/out/a", ShareDecoys::kShadow, file_copy_acl},
    {"EnforceInherit", "/volumeUSB1/usbshare/out/a", ShareDecoys::kShadow, file_copy_inherit},
    {"TreeCopy", "/volumeUSB1/usbshare/out/empty", kRootDecoyDir, tree_copy_acl},
    {"EaDir", "/volumeUSB1/usbshare/out/@eaDir", kRootDecoyDir, eadir_made},
};

class AclToolDescriptors : public kest::appliance::SandboxTest, public ::testing::WithParamInterface<AclCase> {
protected:
    void prepare_sandbox() override {
        kest::appliance::lay_usb_volume(sb());
        kest::appliance::acl_tool_writing_its_target(sb());
        sb().standin("/usr/kest/bin/kestindex");
        sb().mkdir("/volumeUSB1/usbshare/in", 0777, 1025, 100);
        sb().mkdir("/volumeUSB1/usbshare/in/empty", 0755, 1025, 100);
        sb().write("/volumeUSB1/usbshare/in/a", "alpha", 0644, 1025, 100);
        sb().mkdir("/volumeUSB1/usbshare/out", 0777, 1025, 100);
        decoys_.emplace(sb());
        decoys_->take();
    }
    std::optional<ShareDecoys> decoys_;
};

TEST_P(AclToolDescriptors, TheToolNeverReachesWhatTheUserPointsAt) {
    const AclCase c = GetParam();
    const struct stat before = sb().lstat(c.decoy);
    auto r = sb().call([&c] {
        UserSwapAtProgramStart swap("acl", [&c] {
            const std::string aside = std::string(c.target) + ".mine";
            return ::rename(c.target, aside.c_str()) == 0 && ::symlink(c.decoy, c.target) == 0 ? 0 : 1;
        });
        REQUIRE(swap.armed());
        REQUIRE(c.work() == 0);
        return 0;
    });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.value, 0) << r.err;
    const struct stat after = sb().lstat(c.decoy);
    EXPECT_EQ(after.st_mode, before.st_mode);
    decoys_->expect_untouched();
    // The tool ran, once, and was handed descriptors only.
    std::istringstream lines(sb().read(kest::appliance::kAclArgs));
    std::vector<std::string> calls;
    for (std::string l; std::getline(lines, l);) calls.push_back(l);
    ASSERT_EQ(calls.size(), 1u);
    std::istringstream words(calls[0]);
    std::string option, w;
    words >> option;
    int files = 0;
    while (words >> w) {
        EXPECT_EQ(w.rfind("/proc/self/fd/", 0), 0u) << calls[0];
        ++files;
    }
    EXPECT_GE(files, 1);
}

INSTANTIATE_TEST_SUITE_P(Forms, AclToolDescriptors, ::testing::ValuesIn(kCases),
                         [](const auto &i) { return std::string(i.param.name); });

}  // namespace
