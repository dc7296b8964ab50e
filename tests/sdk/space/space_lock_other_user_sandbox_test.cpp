// The storage locks beside another local user (uid 65534): directories of
// theirs are moved aside, key files refused and semaphore sets replaced, so
// they can neither hold root off nor let two root processes in together.
#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "kestcore.h"
#include "kestspace.h"
#include "other_user.hpp"
#include "sandbox_fixture.hpp"

using kest::appliance::SandboxTest;
using kest::test::as_other_user;
using kest::test::kOtherUser;

namespace {

// The key file whose ftok key names the batch lock's semaphore set.
constexpr char kKeyFile[] = "/tmp/space/lock/action_batch.lock";

// Milliseconds elapsed since t, measured on the monotonic clock.
long ms_since(std::chrono::steady_clock::time_point t) {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t).count());
}

// run() executes a check inside the sandbox and fails the test if the child is killed or returns
// anything but 0.
class SpaceLockOtherUser : public SandboxTest {
protected:
    void run(const std::function<int()> &fn) {
        auto r = sb().call(fn, 60);
        ASSERT_TRUE(r.exited) << "signal " << r.signal << "\n" << r.err;
        // A nonzero child value is read as the line of the check that failed.
        EXPECT_EQ(r.value, 0) << "check failed at line " << r.value;
    }
};

// The user's set under the key file's key, open to all, at value.
bool users_set(int value) {
    // As the other user, creates a fresh set under the key file's key with mode 0666 and gives it
    // the value. IPC_EXCL makes this fail if a set already exists, which is why the caller removes
    // one first.
    return as_other_user([value] {
               const key_t key = ::ftok(kKeyFile, 0);
               const int id = ::semget(key, 1, IPC_CREAT | IPC_EXCL | 0666);
               return id >= 0 && ::semctl(id, 0, SETVAL, value) == 0 ? 0 : 1;
           }) == 0;
}

}  // namespace

// The user's set may hold the lock (value 0) or let two takers in (value 2). Either way, root
// takes the lock in under a second, gets a set of its own, and still keeps a second root process
// out.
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
            // Finishing under a second against a 2-second timeout shows that root did not wait on
            // the user's value-0 set.
            REQUIRE(ms_since(t) < 1000);
            struct semid_ds ds {};
            REQUIRE(::semctl(id, 0, IPC_STAT, &ds) == 0);
            // cuid 0 and mode 0600 show that the set in use is a new one of root's, not the user's
            // 0666 set.
            REQUIRE(ds.sem_perm.cuid == 0 && (ds.sem_perm.mode & 0777) == 0600);
            // A second root process is kept out while the first holds it.
            const pid_t other = ::fork();
            // The forked child exits 0 only if its 1-second try is refused. _exit skips the
            // child's exit handlers.
            if (other == 0) ::_exit(KESTSpaceLock(KEST_SPACE_LOCK_BATCH, 1) < 0 ? 0 : 1);
            int status = 0;
            REQUIRE(::waitpid(other, &status, 0) == other && WIFEXITED(status) && WEXITSTATUS(status) == 0);
            KESTSpaceUnlock(id);
            return 0;
        });
    }
}

// Whoever made /tmp/space or /tmp/space/lock first (or left a link or a
// file there) must not stop root's locks: what is there is moved aside,
// unfollowed and whole, and the lock is taken in root's own directories.
TEST_F(SpaceLockOtherUser, DirectoriesNotRootsAloneAreMovedAside) {
    // Each plant runs as root in the sandbox; the user's part as uid 65534.
    const auto user = [](const std::function<bool()> &fn) { return as_other_user([&] { return fn() ? 0 : 1; }) == 0; };
    // Making the directory at 0700 and then calling chmod sets the exact mode regardless of umask.
    const auto dir = [](const char *path, mode_t mode) { return ::mkdir(path, 0700) == 0 && ::chmod(path, mode) == 0; };
    // The file is created exclusively with known contents, so a later check can see that it moved
    // untouched.
    const auto file = [](const char *path) {
        const int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL, 0644);
        const bool ok = fd >= 0 && ::write(fd, "theirs\n", 7) == 7;
        if (fd >= 0) ::close(fd);
        return ok;
    };
    struct Case {
        const char *what;
        const char *squat;     // the name that goes aside
        const char *not_here;  // where following the squatter would have put the key file
        std::function<bool()> plant;
    };
    const Case cases[] = {
        {"/tmp/space made by the user", "/tmp/space", nullptr,
         [&] { return user([&] { return dir("/tmp/space", 0755) && file("/tmp/space/theirs"); }); }},
        {"the user's /tmp/space open to all, with a key file of theirs", "/tmp/space", nullptr,
         [&] {
             return user([&] {
                 return dir("/tmp/space", 0777) && dir("/tmp/space/lock", 0777) && file(kKeyFile);
             });
         }},
        {"root's /tmp/space open to all, the user's lock directory in it", "/tmp/space", nullptr,
         [&] {
             return dir("/tmp/space", 0777) &&
                    user([&] { return dir("/tmp/space/lock", 0755) && file("/tmp/space/lock/theirs"); });
         }},
        {"the user's /tmp/space/lock left in root's /tmp/space", "/tmp/space/lock", nullptr,
         [&] {
             return dir("/tmp/space", 0755) && dir("/tmp/space/lock", 0755) &&
                    ::chown("/tmp/space/lock", kOtherUser, kOtherUser) == 0 &&
                    user([&] { return file("/tmp/space/lock/theirs"); });
         }},
        {"the user's link at /tmp/space to a directory of theirs", "/tmp/space", "/tmp/theirs/lock/action_batch.lock",
         [&] {
             return user([&] {
                 return dir("/tmp/theirs", 0755) && dir("/tmp/theirs/lock", 0755) &&
                        ::symlink("/tmp/theirs", "/tmp/space") == 0;
             });
         }},
        {"a link at /tmp/space/lock", "/tmp/space/lock", "/tmp/elsewhere/action_batch.lock",
         [&] {
             return dir("/tmp/space", 0755) && dir("/tmp/elsewhere", 0755) &&
                    ::symlink("/tmp/elsewhere", "/tmp/space/lock") == 0;
         }},
        {"the user's file at /tmp/space", "/tmp/space", nullptr,
         [&] { return user([&] { return file("/tmp/space"); }); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh /tmp each: the asides of one case are not another's.
        if (&c != cases) reboot();
        kest::appliance::Sandbox &box = sb();
        const std::function<bool()> plant = c.plant;
        ASSERT_EQ(box.call([plant] { return plant() ? 0 : 1; }).value, 0);
        const std::string squat = c.squat;
        // lstat records the planted entry itself, even a link, so it can be compared with the
        // entry found after the move.
        const struct stat planted = box.lstat(squat);
        // A directory's entries, each with its text where it is a file.
        const auto contents = [&box](const std::string &d) {
            std::vector<std::pair<std::string, std::string>> out;
            for (const std::string &name : box.list(d)) {
                const std::string p = d + "/" + name;
                out.emplace_back(name, S_ISREG(box.lstat(p).st_mode) ? box.read(p) : "");
            }
            return out;
        };
        // The contents are listed before the lock runs, so any change made while moving it aside
        // would show.
        const auto inside = S_ISDIR(planted.st_mode) ? contents(squat) : decltype(contents(squat)){};
        run([] {
            int id = -1;
            // The first function must take the lock within one second against a 5-second timeout.
            // The second reports whether a zero-timeout take also gets the lock while the first
            // holds it.
            REQUIRE(kest::test::held_alone(
                        [&id] {
                            const auto t = std::chrono::steady_clock::now();
                            id = KESTSpaceLock(KEST_SPACE_LOCK_BATCH, 5);
                            return id >= 0 && ms_since(t) < 1000;
                        },
                        [] { return KESTSpaceLock(KEST_SPACE_LOCK_BATCH, 0) != -1; }));
            KESTSpaceUnlock(id);
            return 0;
        });
        // Afterwards both directories are real directories owned by root with mode 0755.
        for (const char *d : {"/tmp/space", "/tmp/space/lock"}) {
            const struct stat now = box.lstat(d);
            EXPECT_TRUE(S_ISDIR(now.st_mode)) << d;
            EXPECT_EQ(now.st_uid, 0u) << d;
            EXPECT_EQ(now.st_mode & 07777, 0755u) << d;
        }
        const struct stat key = box.lstat(kKeyFile);
        EXPECT_EQ(key.st_uid, 0u);
        EXPECT_EQ(key.st_mode & 07777, 0600u);
        // In the link cases, the key file must not have appeared where the link pointed.
        if (c.not_here) {
            EXPECT_FALSE(box.exists(c.not_here));
        }
        // What was there sits beside it as it was, its contents untouched.
        const std::size_t slash = squat.rfind('/');
        const std::string parent = squat.substr(0, slash), base = squat.substr(slash + 1) + ".";
        std::string aside;
        for (const std::string &name : box.list(parent))
            if (name.rfind(base, 0) == 0) aside = parent + "/" + name;
        ASSERT_FALSE(aside.empty());
        // The same inode, mode and owner show that the entry was renamed, not copied or remade.
        EXPECT_EQ(box.lstat(aside).st_ino, planted.st_ino);
        EXPECT_EQ(box.lstat(aside).st_mode, planted.st_mode);
        EXPECT_EQ(box.lstat(aside).st_uid, planted.st_uid);
        if (S_ISDIR(planted.st_mode)) {
            EXPECT_EQ(contents(aside), inside);
        }
        // The log line must name both the squatted path and where it was moved.
        EXPECT_FALSE(log_matching(box, squat + " is not a directory of root's that only root may write: moved to " + aside).empty());
    }
}

// A key file owned by the user, or a link at the key file, makes a 5-second lock fail in under a
// second, and "refused" is logged.
TEST_F(SpaceLockOtherUser, KeyFilesNotRootsAreRefused) {
    struct Case {
        const char *what;
        std::function<void(kest::appliance::Sandbox &)> make;
    };
    const Case cases[] = {
        {"the user's key file",
         [](kest::appliance::Sandbox &s) { s.write(kKeyFile, "", 0644, kOtherUser, kOtherUser); }},
        {"a link at the key file",
         [](kest::appliance::Sandbox &s) {
             s.write("/tmp/elsewhere.lock", "", 0600);
             s.symlink("/tmp/elsewhere.lock", kKeyFile);
         }},
    };
    sb().mkdir("/tmp/space", 0755);
    sb().mkdir("/tmp/space/lock", 0755);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Both paths are cleared so that each case starts from an empty lock directory.
        for (const char *p : {kKeyFile, "/tmp/elsewhere.lock"})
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

// The other user can neither take the lock nor create /tmp/space. After root has made it, the user
// still cannot take the lock, and the key file and directory keep root's owner and modes.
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

// When the other user's attempt on root's 0777 /tmp/space fails, nothing is moved. The directory
// keeps its inode and stays empty, and /tmp gains no "space." entry.
TEST_F(SpaceLockOtherUser, AnotherUserMovesNothingAside) {
    sb().mkdir("/tmp/space", 0777);
    const struct stat before = sb().lstat("/tmp/space");
    run([] {
        REQUIRE(as_other_user([] { return KESTSpaceLock(KEST_SPACE_LOCK_BATCH, 0) == -1 ? 0 : 1; }) == 0);
        return 0;
    });
    EXPECT_EQ(sb().lstat("/tmp/space").st_ino, before.st_ino);
    EXPECT_EQ(sb().list("/tmp/space"), std::vector<std::string>{});
    // rfind with position 0 is a prefix test, so any name starting with "space." fails.
    for (const std::string &name : sb().list("/tmp")) EXPECT_NE(name.rfind("space.", 0), 0u) << name;
}
