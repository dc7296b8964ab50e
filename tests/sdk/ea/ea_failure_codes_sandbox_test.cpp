// Every failure of the attribute calls leaves a code of its own: a caller
// reads the error state after a failure and must never find there what an
// earlier call left behind. errno stays what the attribute call left.
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "ea_fixture.hpp"
#include "kestcore.h"
#include "kestea.h"

using namespace ea_test;

namespace {

// No code of the library: whatever a failure sets differs from it.
constexpr int kStale = 0x7F00;

TEST_F(EaSandbox, EveryAttributeFailureSetsACode) {
    struct Case {
        const char *call;
        // Runs the call on a failure path; true when it answered failure.
        std::function<bool()> failed;
        int err;  // errno the call leaves, 0 when it does not matter
    };
    sb().write("/volume1/s/f", "data");
    sb().write("/volume1/s/forked", "data");
    sb().write("/volume1/s/u", "data");
    sb().write("/volume1/s/@eaDir/u/elsewhere", "old");
    sb().symlink("elsewhere", "/volume1/s/@eaDir/u/KEST:x");
    auto r = sb().call([] {
        REQUIRE(KESTEAXattrSet("/volume1/s/f", "user.a", "1", 1, 0) == 0);
        REQUIRE(KESTEAXattrSet("/volume1/s/forked", "com.apple.ResourceFork", "FORK", 4, 0) == 0);
        REQUIRE(::mkfifo("/volume1/s/pipe", 0644) == 0);
        char buf[8];
        const std::vector<Case> cases = {
            {"KESTEAXattrGet of an absent attribute",
             [&] { return KESTEAXattrGet("/volume1/s/f", "user.none", buf, sizeof buf) == -1; }, ENODATA},
            {"KESTEAXattrGet on a missing file",
             [&] { return KESTEAXattrGet("/volume1/s/none", "user.a", buf, sizeof buf) == -1; }, ENOENT},
            {"KESTEAXattrSet create-only of an existing attribute",
             [] { return KESTEAXattrSet("/volume1/s/f", "user.a", "2", 1, KEST_EA_XATTR_CREATE) == -1; }, EEXIST},
            {"KESTEAXattrSet replace-only of an absent attribute",
             [] { return KESTEAXattrSet("/volume1/s/f", "user.b", "2", 1, KEST_EA_XATTR_REPLACE) == -1; }, ENODATA},
            {"KESTEAXattrSet on a missing file",
             [] { return KESTEAXattrSet("/volume1/s/none", "user.a", "2", 1, 0) == -1; }, ENOENT},
            {"KESTEAXattrSet of a resource fork on a missing file",
             [] { return KESTEAXattrSet("/volume1/s/none", "com.apple.ResourceFork", "F", 1, 0) == -1; }, ENOENT},
            {"KESTEAXattrSet create-only of an existing resource fork",
             [] {
                 return KESTEAXattrSet("/volume1/s/forked", "com.apple.ResourceFork", "F", 1, KEST_EA_XATTR_CREATE) ==
                        -1;
             },
             EEXIST},
            {"KESTEAXattrSet replace-only of an absent resource fork",
             [] { return KESTEAXattrSet("/volume1/s/f", "com.apple.ResourceFork", "F", 1, KEST_EA_XATTR_REPLACE) == -1; },
             ENODATA},
            {"KESTEAFileArchiveBitSet on a missing file", [] { return KESTEAFileArchiveBitSet("/volume1/s/none") == -1; },
             0},
            {"KESTEAFileArchiveBitSet on a FIFO", [] { return KESTEAFileArchiveBitSet("/volume1/s/pipe") == -1; }, 0},
            {"KESTEAUpgrade of a named stream that is a link",
             [] { return KESTEAUpgrade("/volume1/s/u", "KEST:x") == -1; }, 0},
        };
        int wrong = 0;
        for (const Case &c : cases) {
            KLIBCErrorSet(kStale);
            errno = 0;
            const bool failed = c.failed();
            const int e = errno;
            const int code = KLIBCErrorGet();
            if (!failed || code == kStale || code == 0 || (c.err && e != c.err)) {
                std::fprintf(stderr, "%s: %s, code 0x%04X, errno %d\n", c.call, failed ? "failed" : "succeeded",
                             static_cast<unsigned>(code), e);
                ++wrong;
            }
        }
        return wrong;
    });
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.value, 0) << r.err;  // the cases that went wrong
    // The refused link was neither moved nor followed.
    EXPECT_EQ(sb().read("/volume1/s/@eaDir/u/elsewhere"), "old");
    EXPECT_FALSE(sb().exists("/volume1/s/@eaDir/u@x"));
}

}  // namespace
