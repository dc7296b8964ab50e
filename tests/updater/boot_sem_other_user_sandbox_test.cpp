// The boot semaphore beside another local user (uid 65534): a set of theirs
// under the key is replaced, root's is closed to them, and one who makes the
// key again as fast as root removes it never lets two holders in.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/wait.h>

#include <string>

#include "internal.h"
#include "kestfd.hpp"
#include "kestrootlock.hpp"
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

// Root removes a user's set and makes its own; the user makes theirs again
// in between whenever they can. Each unlock must still hold the boot
// partition alone: a second root process cannot take the boot lock meanwhile.
TEST_F(BootSemOtherUser, ARemakerOfTheKeyNeverLetsAnUnlockGoOnWithoutExclusion) {
    sb().ext2("/dev/kestboot2", 8u << 20);
    sb().kernel_file("kest_install_flag", "0");
    constexpr int kTrials = 100;
    auto r = sb().call(
        [] {
            const pid_t remaker = ::fork();
            if (remaker == 0) {
                if (!kest::test::become_other_user()) kest::exit_child(1);
                for (;;) {
                    ::semget(KEST_BOOT_SEM_KEY, 1, IPC_CREAT | IPC_EXCL | 0666);
                    ::sched_yield();
                }
            }
            const std::string lock = std::string(kest::kRootLockDir) + "/" + kest::updt::kBootRootLock;
            int alone = 0, unlocked = 0;
            for (int i = 0; i < kTrials; ++i) {
                // As after a boot: the key is the user's before root asks.
                ::semctl(::semget(KEST_BOOT_SEM_KEY, 0, 0), 0, IPC_RMID);
                for (int spin = 0; spin < 1000000; ++spin) {
                    struct semid_ds ds {};
                    const int id = ::semget(KEST_BOOT_SEM_KEY, 0, 0);
                    if (id >= 0 && ::semctl(id, 0, IPC_STAT, &ds) == 0 && ds.sem_perm.cuid != 0) break;
                    ::sched_yield();
                }
                const bool held = kest::test::held_alone(
                    [&] {
                        const bool ok = KESTBootPartitionUnlock() == 0;
                        unlocked += ok;
                        return ok;
                    },
                    [&lock] {
                        const kest::UniqueFd fd(::open(lock.c_str(), O_RDWR | O_CLOEXEC));
                        return !fd || ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0;
                    });
                alone += held;
                KESTBootPartitionLock();
            }
            ::kill(remaker, SIGKILL);
            ::waitpid(remaker, nullptr, 0);
            std::printf("%d unlocked, %d alone", unlocked, alone);
            return 0;
        },
        120);
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.out, std::to_string(kTrials) + " unlocked, " + std::to_string(kTrials) + " alone");
    // How often the user won the key shows in the log; no loss of it counts.
    std::size_t lost = 0;
    for (const std::string &t : sb().log_texts()) lost += t == "Wait fail";
    RecordProperty("semaphore_lost", static_cast<int>(lost));
}
