// The storage locks beside another local user (uid 65534): directories, key
// files and semaphore sets of theirs are refused or replaced, so they can
// neither hold root off nor let two root processes in together.
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>

#include "kestcore.h"
#include "kestspace.h"
#include "other_user.hpp"
#include "sandbox_fixture.hpp"

using kest::appliance::SandboxTest;
using kest::test::as_other_user;
using kest::test::kOtherUser;

namespace {

constexpr char kKeyFile[] = "/tmp/space/lock/action_batch.lock";

long ms_since(std::chrono::steady_clock::time_point t) {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t).count());
}

class SpaceLockOtherUser : public SandboxTest {
protected:
    void run(const std::function<int()> &fn) {
        auto r = sb().call(fn, 60);
        ASSERT_TRUE(r.exited) << "signal " << r.signal << "\n" << r.err;
        EXPECT_EQ(r.value, 0) << "check failed at line " << r.value;
    }
};

// The user's set under the key file's key, open to all, at value.
bool users_set(int value) {
    return as_other_user([value] {
               const key_t key = ::ftok(kKeyFile, 0);
               const int id = ::semget(key, 1, IPC_CREAT | IPC_EXCL | 0666);
               return id >= 0 && ::semctl(id, 0, SETVAL, value) == 0 ? 0 : 1;
           }) == 0;
}

}  // namespace

TEST_F(SpaceLockOtherUser, UsersSetUnderTheKeyIsNeverRootsLock) {
    // The key file is root's; the user made a set under its key first.
    sb().mkdir("/tmp/space", 0755);
    sb().mkdir("/tmp/space/lock", 0755);
    sb().write(kKeyFile, "", 0600);
    struct Case {
        const char *what;
        int value;
    };
    const Case cases[] = {{"held by the user", 0}, {"posted twice", 2}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const int value = c.value;
        run([value] {
            ::semctl(::semget(::ftok(kKeyFile, 0), 0, 0), 0, IPC_RMID);
            REQUIRE(users_set(value));
            const auto t = std::chrono::steady_clock::now();
            const int id = KESTSpaceLock(KEST_SPACE_LOCK_BATCH, 2);
            REQUIRE(id >= 0);
            REQUIRE(ms_since(t) < 1000);
            struct semid_ds ds {};
            REQUIRE(::semctl(id, 0, IPC_STAT, &ds) == 0);
            REQUIRE(ds.sem_perm.cuid == 0 && (ds.sem_perm.mode & 0777) == 0600);
            // A second root process is kept out while the first holds it.
            const pid_t other = ::fork();
            if (other == 0) ::_exit(KESTSpaceLock(KEST_SPACE_LOCK_BATCH, 1) < 0 ? 0 : 1);
            int status = 0;
            REQUIRE(::waitpid(other, &status, 0) == other && WIFEXITED(status) && WEXITSTATUS(status) == 0);
            KESTSpaceUnlock(id);
            return 0;
        });
    }
}

TEST_F(SpaceLockOtherUser, DirectoriesAndKeyFilesNotRootsAreRefused) {
    struct Case {
        const char *what;
        std::function<void(kest::appliance::Sandbox &)> make;
    };
    const Case cases[] = {
        {"/tmp/space made by the user", [](kest::appliance::Sandbox &s) { s.mkdir("/tmp/space", 0755, kOtherUser, kOtherUser); }},
        {"/tmp/space open to all", [](kest::appliance::Sandbox &s) { s.mkdir("/tmp/space", 0777); }},
        {"/tmp/space/lock made by the user",
         [](kest::appliance::Sandbox &s) {
             s.mkdir("/tmp/space", 0755);
             s.mkdir("/tmp/space/lock", 0777, kOtherUser, kOtherUser);
         }},
        {"a link at /tmp/space/lock",
         [](kest::appliance::Sandbox &s) {
             s.mkdir("/tmp/space", 0755);
             s.mkdir("/tmp/elsewhere", 0755);
             s.symlink("/tmp/elsewhere", "/tmp/space/lock");
         }},
        {"the user's key file",
         [](kest::appliance::Sandbox &s) {
             s.mkdir("/tmp/space", 0755);
             s.mkdir("/tmp/space/lock", 0755);
             s.write(kKeyFile, "", 0644, kOtherUser, kOtherUser);
         }},
        {"a link at the key file",
         [](kest::appliance::Sandbox &s) {
             s.mkdir("/tmp/space", 0755);
             s.mkdir("/tmp/space/lock", 0755);
             s.write("/tmp/elsewhere.lock", "", 0600);
             s.symlink("/tmp/elsewhere.lock", kKeyFile);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        for (const char *p : {kKeyFile, "/tmp/space/lock", "/tmp/space", "/tmp/elsewhere", "/tmp/elsewhere.lock"})
            if (sb().exists(p)) sb().remove(p);
        c.make(sb());
        run([] {
            const auto t = std::chrono::steady_clock::now();
            REQUIRE(KESTSpaceLock(KEST_SPACE_LOCK_BATCH, 5) == -1);
            REQUIRE(ms_since(t) < 1000);
            return 0;
        });
        EXPECT_FALSE(log_matching(sb(), "refused").empty());
    }
}

TEST_F(SpaceLockOtherUser, AnotherUserCannotTakeOrMakeALock) {
    run([] {
        REQUIRE(as_other_user([] { return KESTSpaceLock(KEST_SPACE_LOCK_BATCH, 0) == -1 ? 0 : 1; }) == 0);
        return 0;
    });
    EXPECT_FALSE(sb().exists("/tmp/space"));
    run([] {
        const int id = KESTSpaceLock(KEST_SPACE_LOCK_BATCH, 1);
        REQUIRE(id >= 0);
        KESTSpaceUnlock(id);
        REQUIRE(as_other_user([] { return KESTSpaceLock(KEST_SPACE_LOCK_BATCH, 0) == -1 ? 0 : 1; }) == 0);
        return 0;
    });
    const struct stat key = sb().lstat(kKeyFile);
    EXPECT_EQ(key.st_uid, 0u);
    EXPECT_EQ(key.st_mode & 07777, 0600u);
    EXPECT_EQ(sb().lstat("/tmp/space/lock").st_mode & 07777, 0755u);
}
