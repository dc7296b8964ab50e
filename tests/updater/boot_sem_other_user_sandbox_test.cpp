// The boot semaphore beside another local user (uid 65534): a set of theirs
// under the key is replaced, and root's is closed to them.
#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/sem.h>

#include "other_user.hpp"
#include "sandbox_fixture.hpp"
#include "updt.h"

using kest::appliance::SandboxTest;
using kest::test::as_other_user;

class BootSemOtherUser : public SandboxTest {};

TEST_F(BootSemOtherUser, UsersSetIsReplacedAndRootsIsClosedToThem) {
    for (int value : {0, 2}) {  // held for ever; posted twice
        SCOPED_TRACE(value);
        auto r = sb().call([value] {
            ::semctl(::semget(KEST_BOOT_SEM_KEY, 0, 0), 0, IPC_RMID);
            REQUIRE(as_other_user([value] {
                        const int id = ::semget(KEST_BOOT_SEM_KEY, 1, IPC_CREAT | IPC_EXCL | 0666);
                        return id >= 0 && ::semctl(id, 0, SETVAL, value) == 0 ? 0 : 1;
                    }) == 0);
            const int theirs = ::semget(KEST_BOOT_SEM_KEY, 0, 0);
            int id = -1;
            REQUIRE(KESTBootSemGet(&id) == 1);
            REQUIRE(id != theirs);
            struct semid_ds ds {};
            REQUIRE(::semctl(id, 0, IPC_STAT, &ds) == 0);
            REQUIRE(ds.sem_perm.uid == 0 && ds.sem_perm.cuid == 0 && (ds.sem_perm.mode & 0777) == 0600);
            REQUIRE(::semctl(id, 0, GETVAL) == 1);
            // The user can neither post nor take root's.
            REQUIRE(as_other_user([id] {
                        struct sembuf op {0, 1, 0};
                        int none = -1;
                        return ::semop(id, &op, 1) != 0 && KESTBootSemGet(&none) == 0 ? 0 : 1;
                    }) == 0);
            return 0;
        });
        ASSERT_TRUE(r.exited) << r.err;
        EXPECT_EQ(r.value, 0) << "check failed at line " << r.value;
    }
}
