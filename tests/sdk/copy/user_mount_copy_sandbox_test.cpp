// A share user mounts a program of their own over a folder's "@eaDir", or
// over a file's own folder in it (bindfs through fusermount), and stops it:
// a tree copy and a move of the folder never ask it anything, so neither
// waits, and nothing it would answer arrives at the destination.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "kestcopy.h"
#include "kestcore.h"
#include "other_user.hpp"
#include "sandbox_fixture.hpp"
#include "user_mount.hpp"

namespace {

using kest::test::kShareUser;
using kest::test::kUsersGroup;

constexpr std::size_t kMiB = 1u << 20;

class UserMountCopy : public kest::appliance::SandboxTest, public ::testing::WithParamInterface<const char *> {
protected:
    void prepare_sandbox() override {
        // Streams are carried by descriptor only between ext4 volumes.
        sb().ext4("/dev/md2", 32 * kMiB);
        sb().mount_image("/dev/md2", "/volume1");
        sb().ext4("/dev/md3", 32 * kMiB);
        sb().mount_image("/dev/md3", "/volume2");
        sb().standin("/usr/kest/bin/kestacltool");
        sb().standin("/usr/kest/bin/kestindex");
        sb().mkdir("/volume1/s", 0777);
        sb().mkdir("/volume1/s/u", 0755, kShareUser, kUsersGroup);
        sb().write("/volume1/s/u/f", "file", 0644, kShareUser, kUsersGroup);
        sb().mkdir("/volume1/s/u/@eaDir", 0755, kShareUser, kUsersGroup);
        // What the user's program shows as the folder's companions.
        sb().mkdir("/volume1/s/src", 0755, kShareUser, kUsersGroup);
        sb().write("/volume1/s/src/f@KestEAStream", "the user's program", 0644, kShareUser, kUsersGroup);
        sb().mkdir("/volume1/s/src/f", 0755, kShareUser, kUsersGroup);
        sb().write("/volume1/s/src/f/attr", "the user's program", 0644, kShareUser, kUsersGroup);
        sb().mkdir("/volume2/d", 0777);
        kest::appliance::let_the_user_mount(sb());
    }
};

TEST_P(UserMountCopy, AStoppedMountHoldsNeitherACopyNorAMove) {
    const std::string at = std::string("/volume1/s/u/") + GetParam();
    auto r = sb().call(
        [&at] {
            // The file's own folder, which the user then mounts over.
            if (at.ends_with("/f") && (::mkdir(at.c_str(), 0755) != 0 || ::chown(at.c_str(), kShareUser, kUsersGroup) != 0))
                return 2;
            const pid_t server = kest::appliance::mount_as_share_user("/volume1/s/src", at.c_str());
            if (server < 0) return 1;
            ::kill(server, SIGSTOP);
            // Past the kernel's second of kept attributes.
            ::usleep(1500000);
            KEST_COPY_OPTIONS o{};
            o.keepOwner = 1;
            const int copied = KESTCopyFileCopyDirectory("/volume1/s/u", "/volume2/d/u", &o);
            o.move = 1;
            const int moved = KESTCopyFileCopyDirectory("/volume1/s/u", "/volume2/d/v", &o);
            ::kill(server, SIGKILL);
            ::waitpid(server, nullptr, 0);
            std::printf("copy %d move %d\n", copied, moved);
            return 0;
        },
        20);
    ASSERT_FALSE(r.timed_out) << "root waited on the user's mount";
    ASSERT_EQ(r.value, 0) << r.err;
    // The companions behind the mount are passed over: the copy answers 0,
    // and the move either moved the file without them or kept it.
    EXPECT_EQ(r.out.compare(0, 7, "copy 0 "), 0) << r.out;
    EXPECT_EQ(sb().read("/volume2/d/u/f"), "file");
    const std::string kept = sb().exists("/volume1/s/u/f") ? sb().read("/volume1/s/u/f") : "";
    const std::string moved = sb().exists("/volume2/d/v/f") ? sb().read("/volume2/d/v/f") : "";
    EXPECT_EQ(kept + moved, "file") << r.out;
    for (const char *d : {"/volume2/d/u", "/volume2/d/v"})
        for (const char *n : {"/@eaDir/f@KestEAStream", "/@eaDir/f/attr"})
            EXPECT_FALSE(sb().exists(std::string(d) + n)) << d << n;
}

INSTANTIATE_TEST_SUITE_P(Where, UserMountCopy, ::testing::Values("@eaDir", "@eaDir/f"),
                         [](const ::testing::TestParamInfo<const char *> &i) {
                             return std::string(i.param) == "@eaDir" ? "EaDir" : "OwnFolder";
                         });

}  // namespace
