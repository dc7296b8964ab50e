// The update lock on a /tmp another local user (uid 65534) filled before
// any lock made /tmp/lock, or after: one update at a time still.
#include <cstddef>
#include <optional>

#include "full_tmp_fixture.hpp"
#include "kestcore.h"
#include "other_user.hpp"
#include "update_lock.hpp"

using kest::appliance::Full;
using kest::appliance::FullTmp;
using kest::appliance::log_matching;
using kest::updt::UpdateLock;

namespace {

// What a second root process gets of the update lock.
UpdateLock::Result other_update_gets() {
    const int got = kest::test::as_user(0, 0, [] { return static_cast<int>(UpdateLock().take()); });
    return got < 0 ? UpdateLock::Result::kRefused : static_cast<UpdateLock::Result>(got);
}

}  // namespace

TEST_F(FullTmp, OneUpdateAtATimeWithoutRoomInTmp) {
    struct Case {
        const char *what;
        bool lock_dir_before;  // the core's lock directory made before the fill
    };
    const Case cases[] = {{"after a boot", false}, {"with /tmp/lock made", true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const bool dir = c.lock_dir_before;
        const std::size_t said = log_matching(sb(), "no room in /tmp for /tmp/lock/lock_update").size();
        run_full(Full::kInodes, [dir] { return dir ? KLIBCFileLockCheckDir() : 0; }, [] {
            {
                UpdateLock lock;
                REQUIRE(lock.take() == UpdateLock::Result::kTaken);
                REQUIRE(other_update_gets() == UpdateLock::Result::kBusy);
            }
            REQUIRE(other_update_gets() == UpdateLock::Result::kTaken);
            return 0;
        });
        EXPECT_GT(log_matching(sb(), "no room in /tmp for /tmp/lock/lock_update").size(), said);
    }
}
