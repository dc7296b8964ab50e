// The storage and layer locks on a /tmp another local user (uid 65534)
// filled: root's processes still exclude each other, and the semaphore the
// appliance's other programs take is taken too whenever its key file could
// be made.
#include <sys/file.h>
#include <sys/sem.h>
#include <sys/wait.h>
#include <unistd.h>

#include "full_tmp_fixture.hpp"
#include "kestcore.h"
#include "kestrun.hpp"
#include "kestspace.h"
#include "other_user.hpp"

using kest::appliance::Full;
using kest::appliance::FullTmp;
using kest::appliance::log_matching;

namespace {

constexpr char kKeyFile[] = "/tmp/space/lock/action_batch.lock";

// What a second root process gets of the batch lock within a second: its
// id, or -1 with the code.
bool other_root_process_gets(bool expect_taken) {
    return kest::test::as_user(0, 0, [expect_taken] {
               const int id = KESTSpaceLock(KEST_SPACE_LOCK_BATCH, 1);
               const bool ok = expect_taken ? id >= 0 : id < 0 && KLIBCErrorGet() == 0x2E00;
               return ok ? 0 : 1;
           }) == 0;
}

// Whether a second root process gets the layer lock (within its ten
// seconds).
bool other_root_process_gets_layers() {
    return kest::test::as_user(0, 0, [] {
               FILE *lock = nullptr;
               return KESTVirtualSpaceLayerLock(LOCK_EX, &lock) == 0 ? 0 : 1;
           }) == 0;
}

}  // namespace

TEST_F(FullTmp, StorageLocksExcludeRootsProcessesWithoutAnInodeLeft) {
    struct Case {
        const char *what;
        bool key_file_before;  // a lock taken before the fill made it
    };
    const Case cases[] = {{"no key file", false}, {"key file made before", true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const bool key_file = c.key_file_before;
        run_full(Full::kInodes, [key_file] {
            if (!key_file) return 0;
            const int id = KESTSpaceLock(KEST_SPACE_LOCK_BATCH, 1);
            if (id < 0) return 1;
            KESTSpaceUnlock(id);
            return 0;
        }, [key_file] {
            const int id = KESTSpaceLock(KEST_SPACE_LOCK_BATCH, 1);
            REQUIRE(id >= 0);
            REQUIRE(other_root_process_gets(false));
            // The other programs' semaphore is held as well where it could be.
            if (key_file) REQUIRE(::semctl(id, 0, GETVAL) == 0);
            REQUIRE(::access(kKeyFile, F_OK) == (key_file ? 0 : -1));
            // A child forked meanwhile, still running, does not hold it on.
            int pipe_fds[2];
            REQUIRE(::pipe(pipe_fds) == 0);
            const pid_t child = ::fork();
            if (child == 0) {
                char c;
                ::close(pipe_fds[1]);
                kest::exit_child(::read(pipe_fds[0], &c, 1) >= 0 ? 0 : 1);
            }
            ::close(pipe_fds[0]);
            KESTSpaceUnlock(id);
            if (key_file) REQUIRE(::semctl(id, 0, GETVAL) == 1);
            REQUIRE(other_root_process_gets(true));
            ::close(pipe_fds[1]);
            REQUIRE(::waitpid(child, nullptr, 0) == child);
            // Taken and given back again in the same process.
            const int again = KESTSpaceLock(KEST_SPACE_LOCK_BATCH, 1);
            REQUIRE(again >= 0);
            KESTSpaceUnlock(again);
            return 0;
        });
    }
    EXPECT_EQ(log_matching(sb(), "no room in /tmp for /tmp/space/lock/action_batch.lock").size(), 1u);
}

TEST_F(FullTmp, TheLayerLockExcludesRootsProcessesWithoutAnInodeLeft) {
    run_full(Full::kInodes, [] { return 0; }, [] {
        FILE *lock = nullptr;
        REQUIRE(KESTVirtualSpaceLayerLock(LOCK_EX, &lock) == 0);
        REQUIRE(!other_root_process_gets_layers());
        KESTVirtualSpaceLayerUnlock(&lock);
        REQUIRE(other_root_process_gets_layers());
        return 0;
    });
    EXPECT_EQ(log_matching(sb(), "no room in /tmp for /tmp/vspace_layer.lock").size(), 1u);
}
