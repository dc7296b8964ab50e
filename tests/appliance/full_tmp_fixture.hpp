// A /tmp that another local user (uid 65534) filled, as a small tmpfs of an
// appliance can be: a mount namespace of the sandbox's own whose /tmp holds
// a few hundred inodes and blocks.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <optional>
#include <string>

#include "other_user.hpp"
#include "sandbox_fixture.hpp"

namespace kest::appliance {

enum class Full { kInodes, kBlocks };

// As the user: /tmp filled until it refuses with ENOSPC.
inline int fill_tmp(Full full) {
    return kest::test::as_other_user([full] {
        if (full == Full::kInodes) {
            for (int i = 0;; ++i) {
                const int fd = ::open(("/tmp/fill." + std::to_string(i)).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
                if (fd < 0) return errno == ENOSPC ? 0 : 1;
                ::close(fd);
            }
        }
        const int fd = ::open("/tmp/fill", O_WRONLY | O_CREAT | O_EXCL, 0644);
        if (fd < 0) return 2;
        static const char block[4096] = {};
        while (::write(fd, block, sizeof block) > 0) {
        }
        return errno == ENOSPC ? 0 : 3;
    });
}

class FullTmp : public SandboxTest {
protected:
    // fn in a mount namespace of its own whose /tmp is a tmpfs of a few
    // hundred inodes and blocks: before() runs as root, then the user fills
    // it (when fill is set).
    void run_full(std::optional<Full> fill, const std::function<int()> &before, const std::function<int()> &fn) {
        auto r = sb().call([&] {
            // Within the sandbox's own mounts: nothing of the host's.
            REQUIRE(::unshare(CLONE_NEWNS) == 0);
            REQUIRE(::mount("tmpfs", "/tmp", "tmpfs", 0, "mode=1777,nr_inodes=400,size=256k") == 0);
            REQUIRE(before() == 0);
            if (fill) REQUIRE(fill_tmp(*fill) == 0);
            return fn();
        });
        ASSERT_TRUE(r.exited) << "signal " << r.signal << "\n" << r.err;
        EXPECT_EQ(r.value, 0) << "check failed at line " << r.value;
    }
};

}  // namespace kest::appliance
