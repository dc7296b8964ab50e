// The update lock on a /tmp another local user (uid 65534) filled before
// any lock made /tmp/lock, or after: one update at a time still.
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <optional>

#include "full_tmp_fixture.hpp"
#include "kestcore.h"
#include "kestrun.hpp"
#include "update_lock.hpp"

using kest::appliance::Full;
using kest::appliance::FullTmp;
using kest::appliance::log_matching;
using kest::updt::UpdateLock;

namespace {

// What a second root process gets of the update lock.
UpdateLock::Result other_update_gets() {
    const pid_t pid = ::fork();
    if (pid == 0) kest::exit_child(static_cast<int>(UpdateLock().take()));
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return UpdateLock::Result::kRefused;
    return static_cast<UpdateLock::Result>(WEXITSTATUS(status));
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
