// The one semaphore-set getter beside another local user (uid 65534): a set
// that user made, or could reach, is never the one root locks with.
#include <sys/ipc.h>
#include <sys/sem.h>
#include <unistd.h>

#include <cerrno>
#include <functional>

#include "kestsem.hpp"
#include "other_user.hpp"
#include "sandbox_fixture.hpp"

using kest::appliance::SandboxTest;
using kest::test::as_other_user;
using kest::test::kOtherUser;

namespace {

constexpr key_t kKey = 0x4b455354;

int value_of(int id) { return ::semctl(id, 0, GETVAL); }

bool roots_own(int id) {
    struct semid_ds ds {};
    if (::semctl(id, 0, IPC_STAT, &ds) != 0) return false;
    return ds.sem_perm.uid == 0 && ds.sem_perm.cuid == 0 && (ds.sem_perm.mode & 0777) == 0600;
}

// A set under kKey made by the user with mode and value; its id, or -1.
int users_set(int mode, int value) {
    return as_other_user([mode, value] {
        const int id = ::semget(kKey, 1, IPC_CREAT | IPC_EXCL | mode);
        if (id < 0 || ::semctl(id, 0, SETVAL, value) != 0) return 1;
        return 0;
    }) == 0
               ? ::semget(kKey, 0, 0)
               : -1;
}

class SemRootGet : public SandboxTest {
protected:
    void run(const std::function<int()> &fn) {
        auto r = sb().call(fn);
        ASSERT_TRUE(r.exited) << "signal " << r.signal << "\n" << r.err;
        EXPECT_EQ(r.value, 0) << "check failed at line " << r.value;
    }
};

}  // namespace

TEST_F(SemRootGet, SetsNotRootsAloneAreReplaced) {
    struct Case {
        const char *what;
        std::function<int()> make;  // the impostor's id
    };
    const Case cases[] = {
        // Held for ever: root would wait out its time-out, or for ever.
        {"the user's, open to all, held", [] { return users_set(0666, 0); }},
        // Posted twice: two root processes would hold it at once.
        {"the user's, open to all, posted twice", [] { return users_set(0666, 2); }},
        {"the user's, closed to others", [] { return users_set(0600, 1); }},
        {"root's, given to the user",
         [] {
             const int id = ::semget(kKey, 1, IPC_CREAT | IPC_EXCL | 0600);
             struct semid_ds ds {};
             if (id < 0 || ::semctl(id, 0, IPC_STAT, &ds) != 0) return -1;
             ds.sem_perm.uid = kOtherUser;
             return ::semctl(id, 0, IPC_SET, &ds) == 0 ? id : -1;
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const auto make = c.make;
        run([make] {
            ::semctl(::semget(kKey, 0, 0), 0, IPC_RMID);  // what the case before left
            const int theirs = make();
            REQUIRE(theirs >= 0);
            const kest::SemSet set = kest::sem_root_get(kKey);
            REQUIRE(set.id >= 0 && set.id != theirs && set.made);
            REQUIRE(roots_own(set.id));
            REQUIRE(value_of(set.id) == 1);
            // The impostor is gone, and the next caller finds root's set.
            REQUIRE(::semctl(theirs, 0, GETVAL) == -1);
            const kest::SemSet again = kest::sem_root_get(kKey);
            REQUIRE(again.id == set.id && !again.made);
            return 0;
        });
    }
}

TEST_F(SemRootGet, RootsOwnSetIsKeptAndAnOlderWideOneNarrowed) {
    for (int mode : {0600, 0666, 0644}) {
        SCOPED_TRACE(mode);
        run([mode] {
            ::semctl(::semget(kKey, 0, 0), 0, IPC_RMID);
            const int id = ::semget(kKey, 1, IPC_CREAT | IPC_EXCL | mode);
            REQUIRE(id >= 0 && ::semctl(id, 0, SETVAL, 0) == 0);
            const kest::SemSet set = kest::sem_root_get(kKey);
            REQUIRE(set.id == id && !set.made);
            REQUIRE(roots_own(id));
            REQUIRE(value_of(id) == 0);  // a holder of the older system keeps it
            return 0;
        });
    }
}

TEST_F(SemRootGet, AnotherUserNeitherMakesNorOpensASet) {
    run([] {
        REQUIRE(as_other_user([] {
                    const kest::SemSet none = kest::sem_root_get(kKey);
                    return none.id == -1 ? 0 : 1;
                }) == 0);
        REQUIRE(::semget(kKey, 0, 0) == -1 && errno == ENOENT);
        const kest::SemSet set = kest::sem_root_get(kKey);
        REQUIRE(set.id >= 0);
        REQUIRE(as_other_user([] {
                    const kest::SemSet none = kest::sem_root_get(kKey);
                    return none.id == -1 && errno == EACCES ? 0 : 1;
                }) == 0);
        REQUIRE(roots_own(set.id) && value_of(set.id) == 1);
        return 0;
    });
}
