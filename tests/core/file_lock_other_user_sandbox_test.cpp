// The named locks beside another local user (uid 65534): nothing that user
// can open or make under /tmp blocks root, takes root's place in a lock or
// makes root lock somewhere of theirs.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>

#include "kestcore.h"
#include "kestrun.hpp"
#include "lock/file_lock_internal.h"
#include "other_user.hpp"
#include "sandbox_fixture.hpp"

using kest::appliance::SandboxTest;
using kest::test::as_other_user;
using kest::test::kOtherUser;
using kest::test::OtherUserHolder;

namespace {

long ms_since(std::chrono::steady_clock::time_point t) {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t).count());
}

class FileLockOtherUser : public SandboxTest {
protected:
    void run(const std::function<int()> &fn) {
        auto r = sb().call(fn);
        ASSERT_TRUE(r.exited) << "signal " << r.signal << "\n" << r.err;
        EXPECT_EQ(r.value, 0) << "check failed at line " << r.value;
    }
};

struct LockCase {
    const char *name;
    unsigned bit;
};
const LockCase kLocks[] = {
    {"smb", KLIB_LOCK_SMB},
    {"pw", 1u << 4},
    {"kestinfo", KLIB_LOCK_KESTINFO},
    {"sftp_currlog", KLIB_LOCK_SFTP_CURRLOG},
};

}  // namespace

TEST_F(FileLockOtherUser, AnotherUserCannotHoldRootOff) {
    for (const LockCase &c : kLocks) {
        SCOPED_TRACE(c.name);
        const unsigned bit = c.bit;
        const std::string path = std::string("/tmp/lock/lock_") + c.name;
        run([bit, path] {
            REQUIRE(KLIBCFileLockCheckDir() == 0);
            // The user holds the lock file if it can open it at all.
            OtherUserHolder theirs([path] {
                const int fd = ::open(path.c_str(), O_RDONLY);
                if (fd < 0) return 1;
                return ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : 2;
            });
            REQUIRE(theirs.result() == 1);
            // Taken at once, not after the second of its timeout.
            const auto t = std::chrono::steady_clock::now();
            REQUIRE(KLIBCFileLock(bit | LOCK_EX | LOCK_NB, 1) == 0);
            REQUIRE(ms_since(t) < 1000);
            REQUIRE(KLIBCFileUnlock(bit) == 0);
            return 0;
        });
        const struct stat st = sb().lstat(path);
        EXPECT_EQ(st.st_uid, 0u);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
    }
}

TEST_F(FileLockOtherUser, LockFilesOfAnOlderSystemAreNarrowed) {
    sb().mkdir("/tmp/lock", 0755);
    sb().write("/tmp/lock/lock_smb", "", 0644);
    sb().write("/tmp/lock/lock_pw", "", 0666);
    run([] {
        REQUIRE(KLIBCFileLock(KLIB_LOCK_SMB | LOCK_EX | LOCK_NB, 0) == 0);
        REQUIRE(as_other_user([] { return ::open("/tmp/lock/lock_smb", O_RDONLY) < 0 ? 0 : 1; }) == 0);
        REQUIRE(as_other_user([] { return ::open("/tmp/lock/lock_pw", O_RDONLY) < 0 ? 0 : 1; }) == 0);
        return 0;
    });
    for (const char *name : {"/tmp/lock/lock_smb", "/tmp/lock/lock_pw", "/tmp/lock/lock_host"}) {
        EXPECT_EQ(sb().lstat(name).st_mode & 07777, 0600u) << name;
    }
}

// Whoever can write the lock directory can rename a held lock file away and
// let a second root process "take" the same exclusive lock at once; and
// whoever made it first must not stop root's locks. Such a directory (or
// whatever else is at the name) is moved aside, unfollowed and whole, and
// root's locks are taken in a fresh one.
TEST_F(FileLockOtherUser, LockDirectoryNotRootsAloneIsMovedAside) {
    struct Case {
        const char *what;
        std::function<void(kest::appliance::Sandbox &)> make;
    };
    const Case cases[] = {
        {"made first by the user",
         [](kest::appliance::Sandbox &s) {
             s.mkdir("/tmp/lock", 0755, kOtherUser, kOtherUser);
             s.write("/tmp/lock/theirs", "x", 0644, kOtherUser, kOtherUser);
         }},
        {"the user's, open to all", [](kest::appliance::Sandbox &s) { s.mkdir("/tmp/lock", 0777, kOtherUser, kOtherUser); }},
        {"root's, writable by all", [](kest::appliance::Sandbox &s) { s.mkdir("/tmp/lock", 0777); }},
        {"root's, sticky and writable by all", [](kest::appliance::Sandbox &s) { s.mkdir("/tmp/lock", 01777); }},
        {"root's, writable by the group", [](kest::appliance::Sandbox &s) { s.mkdir("/tmp/lock", 0775); }},
        {"a link to a directory of root's",
         [](kest::appliance::Sandbox &s) {
             s.mkdir("/tmp/elsewhere", 0755);
             s.symlink("/tmp/elsewhere", "/tmp/lock");
         }},
        {"a file of the user's", [](kest::appliance::Sandbox &s) { s.write("/tmp/lock", "", 0644, kOtherUser, kOtherUser); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh /tmp each: the asides of one case are not another's.
        if (&c != cases) reboot();
        kest::appliance::Sandbox &box = sb();
        c.make(box);
        const struct stat planted = box.lstat("/tmp/lock");
        auto r = box.call([] {
            REQUIRE(kest::test::held_alone([] { return KLIBCFileLock(KLIB_LOCK_SMB | LOCK_EX | LOCK_NB, 5) == 0; },
                                           [] { return KLIBCFileLock(KLIB_LOCK_SMB | LOCK_EX | LOCK_NB, 0) != -1; }));
            REQUIRE(KLIBCFileUnlock(KLIB_LOCK_SMB) == 0);
            return 0;
        });
        ASSERT_TRUE(r.exited) << r.err;
        EXPECT_EQ(r.value, 0) << "check failed at line " << r.value;
        const struct stat now = box.lstat("/tmp/lock");
        EXPECT_TRUE(S_ISDIR(now.st_mode));
        EXPECT_EQ(now.st_uid, 0u);
        EXPECT_EQ(now.st_mode & 07777, 0755u);
        EXPECT_TRUE(box.exists("/tmp/lock/lock_smb"));
        EXPECT_FALSE(box.exists("/tmp/elsewhere/lock_smb"));
        // What was there sits beside it as it was.
        std::string aside;
        for (const std::string &name : box.list("/tmp"))
            if (name.rfind("lock.", 0) == 0) aside = "/tmp/" + name;
        ASSERT_FALSE(aside.empty());
        EXPECT_EQ(box.lstat(aside).st_ino, planted.st_ino);
        EXPECT_EQ(box.lstat(aside).st_mode, planted.st_mode);
        EXPECT_EQ(box.lstat(aside).st_uid, planted.st_uid);
        EXPECT_FALSE(log_matching(box, "/tmp/lock is not a directory of root's that only root may write: moved to " + aside).empty());
    }
}

// Root processes that find the same squatter at once: one claim moves it,
// and the directory it makes is never moved by the other, so only one of
// them holds the exclusive lock.
TEST_F(FileLockOtherUser, RootClaimsAtOnceNeverHoldOneLockTogether) {
    sb().mkdir("/tmp/lock", 0755, kOtherUser, kOtherUser);
    run([] {
        constexpr int kTakers = 4;
        // start closes to let every taker go at once; hold closes once all
        // have said whether they took the lock.
        int start[2], hold[2], said[2];
        REQUIRE(::pipe(start) == 0 && ::pipe(hold) == 0 && ::pipe(said) == 0);
        pid_t takers[kTakers];
        for (pid_t &t : takers) {
            t = ::fork();
            if (t == 0) {
                ::close(start[1]);
                ::close(hold[1]);
                char c;
                if (::read(start[0], &c, 1) != 0) kest::exit_child(1);
                const char took = KLIBCFileLock(KLIB_LOCK_SMB | LOCK_EX | LOCK_NB, 0) == 0 ? 1 : 0;
                if (::write(said[1], &took, 1) != 1) kest::exit_child(1);
                if (::read(hold[0], &c, 1) != 0) kest::exit_child(1);
                kest::exit_child(0);
            }
        }
        ::close(start[0]);
        ::close(hold[0]);
        ::close(said[1]);
        ::close(start[1]);
        int holders = 0;
        for (int i = 0; i < kTakers; ++i) {
            char took = 0;
            REQUIRE(::read(said[0], &took, 1) == 1);
            holders += took;
        }
        ::close(hold[1]);
        for (pid_t t : takers) ::waitpid(t, nullptr, 0);
        REQUIRE(holders == 1);
        return 0;
    });
}

TEST_F(FileLockOtherUser, OtherUsersShareWithoutTheLockAndCannotExclude) {
    run([] {
        REQUIRE(KLIBCFileLockCheckDir() == 0);
        REQUIRE(as_other_user([] {
                    // A shared reader goes on: what it reads is replaced atomically.
                    if (KLIBCFileLock(KLIB_LOCK_KESTINFO | LOCK_SH | LOCK_NB, 0) != 0) return 1;
                    if (KLIBCFileUnlock(KLIB_LOCK_KESTINFO) != 0) return 2;
                    if (KLIBCFileLock(KLIB_LOCK_KESTINFO | LOCK_SH, 0) != 0) return 3;
                    // An exclusive taker fails at once, not after its time-out.
                    const auto t = std::chrono::steady_clock::now();
                    if (KLIBCFileLock(KLIB_LOCK_SMB | LOCK_EX | LOCK_NB, 5) != -1) return 4;
                    if (KLIBCErrorGet() != KLIB_ERR_LOCK_FAILED) return 5;
                    if (ms_since(t) >= 5000) return 6;
                    return 0;
                }) == 0);
        return 0;
    });
}

TEST_F(FileLockOtherUser, AnotherUserNeverMakesTheLockDirectory) {
    run([] {
        REQUIRE(as_other_user([] {
                    if (KLIBCFileLockCheckDir() != -1 || KLIBCErrorGet() != KLIB_ERR_LOCK_DIR) return 1;
                    if (KLIBCFileLock(KLIB_LOCK_SMB | LOCK_SH | LOCK_NB, 0) != -1) return 2;
                    return 0;
                }) == 0);
        return 0;
    });
    EXPECT_FALSE(sb().exists("/tmp/lock"));
}
