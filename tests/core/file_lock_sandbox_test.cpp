// Named file locks: the lock table, the lock directory and files, nested
// holds and the exclusion between processes. Lock files live at fixed paths
// under /tmp/lock/, so everything that touches them runs in the sandbox.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "lock/file_lock_internal.h"
#include "kestcore.h"
#include "sandbox_fixture.hpp"
#include "kestrun.hpp"

using kest::appliance::SandboxTest;
using kest::core::g_file_lock_table;

namespace {

constexpr unsigned kInfo = 1u << 11;  // row 1
constexpr unsigned kPw = 1u << 4;     // row 2
constexpr unsigned kHost = 1u << 8;

const std::vector<std::string> kLockNames = {
    "kestinfo", "pw",       "gr",       "rc",       "host",       "smb",        "exports",
    "nw",       "apple",    "snmp",     "win",      "tapebkp",    "connect",    "usbidmap",
    "duseruid", "dusergid", "fstab",    "hotswap",  "space",      "ttys1",      "srvmgr",
    "kestmount", "lunbkptask", "lunbkp_env", "pkg", "ftp_currlog", "sshd_refernce", "sftp_currlog"};

KLIB_FILE_LOCK_ENTRY &row(unsigned bit) {
    KLIB_FILE_LOCK_ENTRY *r = g_file_lock_table;
    while (r->bit != bit && r->bit != 0) ++r;
    return *r;
}

bool is_free(const KLIB_FILE_LOCK_ENTRY &r) { return r.fp == nullptr && r.refCount == 0; }

// Whether a lock file is held by anyone: a fresh open file description
// conflicts even with a flock held by this very process.
bool busy(const char *path, int probe = LOCK_EX) {
    int fd = ::open(path, O_RDONLY);
    if (fd < 0) return false;
    bool held = ::flock(fd, probe | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

bool busy(unsigned bit, int probe = LOCK_EX) { return busy(row(bit).path, probe); }

bool failed_with(int code) { return KLIBCErrorGet() == code; }

long elapsed_ms(std::chrono::steady_clock::time_point since) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::steady_clock::now() - since)
                                 .count());
}

// Another process that takes a request with KLIBCFileLock and keeps it until
// release(), or for hold_ms when that is not negative.
class Holder {
public:
    explicit Holder(unsigned request, int hold_ms = -1) {
        int ready[2], go[2];
        if (::pipe(ready) != 0 || ::pipe(go) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            ::close(go[1]);
            KLIBCFileLockCloseAll();  // leave whatever the parent holds alone
            char ok = KLIBCFileLock(request, 0) == 0 ? 1 : 0;
            if (::write(ready[1], &ok, 1) != 1) kest::exit_child(1);
            if (hold_ms >= 0) {
                ::usleep(static_cast<useconds_t>(hold_ms) * 1000);
            } else {
                char c;
                while (::read(go[0], &c, 1) > 0) {
                }
            }
            kest::exit_child(KLIBCFileUnlock(request) == 0 ? 0 : 1);
        }
        ::close(ready[1]);
        ::close(go[0]);
        go_ = go[1];
        char ok = 0;
        taken_ = pid_ > 0 && ::read(ready[0], &ok, 1) == 1 && ok == 1;
        ::close(ready[0]);
    }
    ~Holder() { release(); }
    Holder(const Holder &) = delete;
    Holder &operator=(const Holder &) = delete;

    bool taken() const { return taken_; }
    void release() {
        if (go_ >= 0) ::close(go_);
        go_ = -1;
        if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    int go_ = -1;
    bool taken_ = false;
};

class FileLockTest : public SandboxTest {
protected:
    // Runs fn in the sandbox and expects it to get through all its checks.
    void run(const std::function<int()> &fn) {
        auto r = sb().call(fn);
        ASSERT_TRUE(r.exited) << "signal " << r.signal << "\n" << r.err;
        EXPECT_EQ(r.value, 0) << "check failed at line " << r.value;
    }
};

}  // namespace

TEST(FileLockTable, TwentyEightLocksInTakingOrder) {
    const int shifts[] = {11, 4,  5,  7,  8,  6,  9,  10, 12, 13, 14, 15, 16, 17,
                          18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31};
    ASSERT_EQ(kLockNames.size(), 28u);
    for (int i = 0; i < 28; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(std::string(g_file_lock_table[i].path), "/tmp/lock/lock_" + kLockNames[i]);
        EXPECT_EQ(g_file_lock_table[i].bit, 1u << shifts[i]);
        EXPECT_TRUE(is_free(g_file_lock_table[i]));
    }
    EXPECT_EQ(g_file_lock_table[28].bit, 0u);
    // The public names stand for the same bits.
    EXPECT_EQ(KLIB_LOCK_KESTINFO | 6, 0x806u);
    EXPECT_EQ(KLIB_LOCK_HOST | 6, 0x106u);
    EXPECT_EQ(KLIB_LOCK_SMB | 5, 0x45u);
    EXPECT_EQ(KLIB_LOCK_SFTP_CURRLOG, 0x80000000u);
}

TEST_F(FileLockTest, CheckDirMakesTheDirectory0755AndEveryLockFile) {
    run([] {
        ::umask(077);  // the directory's mode must not depend on it
        REQUIRE(KLIBCFileLockCheckDir() == 0);
        return 0;
    });
    struct stat dir = sb().lstat("/tmp/lock");
    EXPECT_TRUE(S_ISDIR(dir.st_mode));
    EXPECT_EQ(dir.st_mode & 07777, 0755u);
    EXPECT_EQ(sb().list("/tmp/lock").size(), 28u);
    for (const auto &name : kLockNames) {
        struct stat st = sb().lstat("/tmp/lock/lock_" + name);
        EXPECT_TRUE(S_ISREG(st.st_mode)) << name;
        EXPECT_EQ(st.st_size, 0) << name;
    }
}

TEST_F(FileLockTest, LockRecreatesMissingLockFilesAndLeavesOthersAlone) {
    sb().mkdir("/tmp/lock", 0700);
    sb().write("/tmp/lock/lock_pw", "kept\n");
    run([] {
        REQUIRE(KLIBCFileLock(0x806, 0) == 0);
        REQUIRE(KLIBCFileUnlock(0x800) == 0);
        // A lock file deleted behind our back comes back at the next lock.
        REQUIRE(::unlink("/tmp/lock/lock_host") == 0);
        REQUIRE(KLIBCFileLock(0x106, 0) == 0);
        REQUIRE(busy(kHost));
        REQUIRE(KLIBCFileUnlock(0x100) == 0);
        return 0;
    });
    EXPECT_EQ(sb().list("/tmp/lock").size(), 28u);
    EXPECT_EQ(sb().read("/tmp/lock/lock_host"), "");
    EXPECT_EQ(sb().read("/tmp/lock/lock_pw"), "kept\n");  // never truncated
    // An existing directory keeps its mode.
    EXPECT_EQ(sb().lstat("/tmp/lock").st_mode & 07777, 0700u);
}

// A process that found the directory in order trusts it while it is
// unchanged; each change below must still be seen by the next check.
TEST_F(FileLockTest, EveryChangeToACheckedDirectoryIsSeen) {
    run([] {
        // Checked a clock tick after the directory last changed: remembered.
        auto checked = [] {
            if (KLIBCFileLockCheckDir() != 0) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            return KLIBCFileLockCheckDir() == 0;
        };
        REQUIRE(checked());
        REQUIRE(::unlink("/tmp/lock/lock_host") == 0);
        REQUIRE(KLIBCFileLock(0x106, 0) == 0);
        REQUIRE(busy(kHost));
        REQUIRE(KLIBCFileUnlock(0x100) == 0);

        // Renamed over by a file of another user's.
        REQUIRE(checked());
        int fd = ::open("/tmp/lock/planted", O_WRONLY | O_CREAT | O_EXCL, 0600);
        REQUIRE(fd >= 0 && ::fchown(fd, 65534, 65534) == 0 && ::close(fd) == 0);
        REQUIRE(::rename("/tmp/lock/planted", "/tmp/lock/lock_host") == 0);
        KLIBCErrorSet(0);
        REQUIRE(KLIBCFileLock(0x106, 0) == -1 && failed_with(0x0900));
        REQUIRE(::unlink("/tmp/lock/lock_host") == 0);

        // The directory opened to its group: moved aside, and the lock
        // taken in a directory made again.
        REQUIRE(checked());
        struct stat before {}, after {};
        REQUIRE(::lstat("/tmp/lock", &before) == 0 && ::chmod("/tmp/lock", 0775) == 0);
        REQUIRE(KLIBCFileLock(0x106, 0) == 0);
        REQUIRE(busy(kHost));
        REQUIRE(KLIBCFileUnlock(0x100) == 0);
        REQUIRE(::lstat("/tmp/lock", &after) == 0 && after.st_ino != before.st_ino);
        REQUIRE((after.st_mode & 07777) == 0755);
        REQUIRE(checked());
        return 0;
    });
}

// Later locks of a process do not check the directory in full again: what
// changed after the first one must still be seen.
TEST_F(FileLockTest, ChangesAfterAProcesssFirstLockAreStillSeen) {
    struct Case {
        const char *change;  // run by root between two locks of one process
        int result;          // of the second KLIBCFileLock(0x106, 0)
        int code;            // its error, when it fails
        mode_t host_mode;    // lock_host's mode afterwards
    };
    const Case cases[] = {
        {"chmod 0644 /tmp/lock/lock_host", 0, 0, 0600},
        {"rm /tmp/lock/lock_host && ln -s /etc/precious /tmp/lock/lock_host", -1, 0x0900, 0},
        {"rm /tmp/lock/lock_host && mkdir /tmp/lock/lock_host", -1, 0x0900, 0},
        {"chown 65534 /tmp/lock/lock_host", -1, 0x0900, 0600},
        // A directory others may write, or another user's, is moved aside
        // and made again: the lock is taken there.
        {"chmod 0777 /tmp/lock", 0, 0, 0600},
        {"chown 65534 /tmp/lock", 0, 0, 0600},
        {"mv /tmp/lock /tmp/old && mkdir -m 0755 /tmp/lock && chown 65534 /tmp/lock", 0, 0, 0600},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.change);
        sb().write("/etc/precious", "secret\n");
        auto r = sb().call([&c] {
            REQUIRE(KLIBCFileLock(0x806, 0) == 0);
            REQUIRE(KLIBCFileUnlock(0x800) == 0);
            const std::string cmd = std::string(c.change) + " 2>/dev/null";
            REQUIRE(::system(cmd.c_str()) == 0);
            KLIBCErrorSet(0);
            REQUIRE(KLIBCFileLock(0x106, 0) == c.result);
            if (c.result != 0) REQUIRE(failed_with(c.code));
            if (c.result == 0) REQUIRE(busy(kHost) && KLIBCFileUnlock(0x100) == 0);
            struct stat st;
            if (c.host_mode != 0)
                REQUIRE(::lstat("/tmp/lock/lock_host", &st) == 0 && (st.st_mode & 07777) == c.host_mode);
            return 0;
        });
        ASSERT_TRUE(r.exited) << r.err;
        EXPECT_EQ(r.value, 0) << "check failed at line " << r.value;
        EXPECT_EQ(sb().read("/etc/precious"), "secret\n");
        sb().call([] { return ::system("rm -rf /tmp/lock /tmp/lock.* /tmp/old"); });
    }
}

TEST_F(FileLockTest, PlantedSymbolicLinksAreNeverFollowed) {
    sb().mkdir("/tmp/lock");
    sb().write("/etc/precious", "secret\n");
    sb().symlink("/etc/precious", "/tmp/lock/lock_kestinfo");
    run([] {
        REQUIRE(KLIBCFileLockCheckDir() == -1);
        REQUIRE(failed_with(0x0900));
        KLIBCErrorSet(0);
        REQUIRE(KLIBCFileLock(0x806, 0) == -1);
        REQUIRE(failed_with(0x0900));  // the directory check's code stays
        return 0;
    });
    EXPECT_EQ(sb().read("/etc/precious"), "secret\n");

    // A dangling link must not make root create its target.
    sb().remove("/tmp/lock/lock_kestinfo");
    sb().symlink("/etc/created-by-root", "/tmp/lock/lock_pw");
    run([] {
        REQUIRE(KLIBCFileLock(0x106, 0) == -1);
        REQUIRE(failed_with(0x0900));
        return 0;
    });
    EXPECT_FALSE(sb().exists("/etc/created-by-root"));
    EXPECT_TRUE(S_ISLNK(sb().lstat("/tmp/lock/lock_pw").st_mode));
}

TEST_F(FileLockTest, DirectoryAndFileThatCannotBeMade) {
    // A file at the directory's name is moved aside, as it was.
    sb().write("/tmp/lock", "not a directory\n");
    run([] {
        REQUIRE(KLIBCFileLockCheckDir() == 0);
        REQUIRE(KLIBCFileLock(0x806, 0) == 0);
        REQUIRE(KLIBCFileUnlock(0x800) == 0);
        return 0;
    });
    std::string aside;
    for (const std::string &name : sb().list("/tmp"))
        if (name.rfind("lock.", 0) == 0) aside = "/tmp/" + name;
    ASSERT_FALSE(aside.empty());
    EXPECT_EQ(sb().read(aside), "not a directory\n");
    sb().call([] { return ::system("rm -rf /tmp/lock"); });
    sb().mkdir("/tmp/lock/lock_smb");
    run([] {
        REQUIRE(KLIBCFileLockCheckDir() == -1);
        REQUIRE(failed_with(0x0900));
        return 0;
    });
}

TEST_F(FileLockTest, ProcessesMakingTheDirectoryAtOnceAllSucceed) {
    // The first lock of every process after boot races for the directory.
    run([] {
        for (int round = 0; round < 20; ++round) {
            ::system("/bin/rm -rf /tmp/lock");
            int go[2];
            REQUIRE(::pipe(go) == 0);
            std::vector<pid_t> racers;
            for (int i = 0; i < 8; ++i) {
                pid_t pid = ::fork();
                if (pid == 0) {
                    ::close(go[1]);
                    char c;
                    while (::read(go[0], &c, 1) > 0) {
                    }
                    kest::exit_child(KLIBCFileLockCheckDir() == 0 ? 0 : 1);
                }
                racers.push_back(pid);
            }
            ::close(go[0]);
            ::close(go[1]);  // all start together
            for (pid_t pid : racers) {
                int status = 0;
                REQUIRE(::waitpid(pid, &status, 0) == pid);
                REQUIRE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
            }
            struct stat st;
            REQUIRE(::stat("/tmp/lock", &st) == 0 && (st.st_mode & 07777) == 0755);
        }
        return 0;
    });
}

TEST_F(FileLockTest, NestedHoldsAreCountedAndNeverChangeTheMode) {
    run([] {
        REQUIRE(KLIBCFileLock(0x802, 0) == 0);
        REQUIRE(KLIBCFileLock(0x802, 0) == 0);
        REQUIRE(row(kInfo).refCount == 2);
        REQUIRE(KLIBCFileUnlock(0x800) == 0);
        REQUIRE(busy(kInfo));  // the inner unlock leaves the outer hold
        REQUIRE(row(kInfo).refCount == 1);
        REQUIRE(KLIBCFileUnlock(0x800) == 0);
        REQUIRE(!busy(kInfo));
        REQUIRE(is_free(row(kInfo)));
        REQUIRE(KLIBCFileUnlock(0x800) == 0);  // nothing held: nothing to do
        REQUIRE(is_free(row(kInfo)));

        // Asking exclusive while holding shared counts, but does not upgrade.
        REQUIRE(KLIBCFileLock(0x801, 0) == 0);
        REQUIRE(KLIBCFileLock(0x802, 0) == 0);
        REQUIRE(row(kInfo).refCount == 2);
        REQUIRE(row(kInfo).mode == LOCK_SH);
        REQUIRE(!busy(kInfo, LOCK_SH));
        REQUIRE(busy(kInfo, LOCK_EX));
        REQUIRE(KLIBCFileUnlock(0x800) == 0);
        REQUIRE(KLIBCFileUnlock(0x800) == 0);
        REQUIRE(!busy(kInfo));
        return 0;
    });
}

TEST_F(FileLockTest, SharedNonBlockingHoldRefusesOnlyExclusiveNonBlocking) {
    run([] {
        REQUIRE(KLIBCFileLock(kPw | 5, 0) == 0);
        // Row 1 (kestinfo) is taken before the refusal at row 2 and must be
        // given back; the refusal is at once, not after the timeout (the
        // bound is the timeout itself, which a busy machine does not reach).
        constexpr int kTimeout = 5;
        auto start = std::chrono::steady_clock::now();
        KLIBCErrorSet(0);
        REQUIRE(KLIBCFileLock(kInfo | kPw | 6, kTimeout) == -1);
        REQUIRE(elapsed_ms(start) < kTimeout * 1000);
        REQUIRE(failed_with(0x0400));
        REQUIRE(std::strcmp(KLIBCErrorGetFile(), "file_lock") == 0);
        REQUIRE(is_free(row(kInfo)));
        REQUIRE(!busy(kInfo));
        REQUIRE(row(kPw).refCount == 1);
        REQUIRE(row(kPw).mode == 5);

        // Every other operation on that hold only counts it.
        int holds = 1;
        for (unsigned op : {5u, 1u, 2u, 4u}) {
            REQUIRE(KLIBCFileLock(kPw | op, 0) == 0);
            REQUIRE(row(kPw).refCount == ++holds);
        }
        while (holds-- > 0) REQUIRE(KLIBCFileUnlock(kPw) == 0);
        REQUIRE(is_free(row(kPw)));

        // A blocking shared hold is not refused either.
        REQUIRE(KLIBCFileLock(kPw | 1, 0) == 0);
        REQUIRE(KLIBCFileLock(kPw | 6, 0) == 0);
        REQUIRE(row(kPw).refCount == 2);
        return 0;
    });
}

TEST_F(FileLockTest, FailedRequestGivesBackExactlyWhatItTook) {
    run([] {
        Holder other(kPw | 6);
        REQUIRE(other.taken());

        // kestinfo (row 1) is free, pw (row 2) is busy: kestinfo ends free.
        KLIBCErrorSet(0);
        REQUIRE(KLIBCFileLock(kInfo | kPw | 6, 0) == -1);
        REQUIRE(failed_with(0x0400));
        REQUIRE(is_free(row(kInfo)));
        REQUIRE(is_free(row(kPw)));
        REQUIRE(!busy(kInfo));

        // Already held here: the failed request only takes back its own hold.
        REQUIRE(KLIBCFileLock(0x806, 0) == 0);
        REQUIRE(KLIBCFileLock(kInfo | kPw | 6, 1) == -1);
        REQUIRE(row(kInfo).refCount == 1);
        REQUIRE(busy(kInfo));
        REQUIRE(KLIBCFileUnlock(kInfo) == 0);
        REQUIRE(!busy(kInfo));

        other.release();
        REQUIRE(KLIBCFileLock(kInfo | kPw | 6, 0) == 0);
        REQUIRE(busy(kInfo) && busy(kPw));
        return 0;
    });
}

TEST_F(FileLockTest, SecondProcessTimesOutAfterAboutItsTimeout) {
    auto r = sb().call([] {
        Holder other(0x806);
        if (!other.taken()) return -1;
        auto start = std::chrono::steady_clock::now();
        KLIBCErrorSet(0);
        if (KLIBCFileLock(0x806, 1) != -1 || !failed_with(0x0400)) return -2;
        return static_cast<int>(elapsed_ms(start));
    });
    ASSERT_TRUE(r.exited);
    EXPECT_GE(r.value, 900);
    EXPECT_LE(r.value, 3000);

    run([] {
        {
            // Timeout 0: one attempt and no sleep.
            Holder other(0x806);
            REQUIRE(other.taken());
            auto start = std::chrono::steady_clock::now();
            REQUIRE(KLIBCFileLock(0x806, 0) == -1);
            REQUIRE(elapsed_ms(start) < 500);
        }
        {
            // Later attempts do get a lock that was let go meanwhile.
            Holder other(0x806, 300);
            REQUIRE(other.taken());
            REQUIRE(KLIBCFileLock(0x806, 3) == 0);
            REQUIRE(KLIBCFileUnlock(0x800) == 0);
        }
        return 0;
    });
}

TEST_F(FileLockTest, CloseAllInAForkedChildKeepsTheParentsLocks) {
    run([] {
        REQUIRE(KLIBCFileLock(0x806, 0) == 0);
        REQUIRE(KLIBCFileLock(0x806, 0) == 0);
        REQUIRE(KLIBCFileLock(0x106, 0) == 0);
        const int info_fd = ::fileno(row(kInfo).fp);
        const int host_fd = ::fileno(row(kHost).fp);

        pid_t child = ::fork();
        if (child == 0) {
            bool ok = KLIBCFileLockCloseAll() == 0;
            for (KLIB_FILE_LOCK_ENTRY *r = g_file_lock_table; r->bit != 0; ++r)
                ok = ok && is_free(*r);
            ok = ok && ::fcntl(info_fd, F_GETFD) == -1 && ::fcntl(host_fd, F_GETFD) == -1;
            // The parent's flock still excludes this process.
            ok = ok && KLIBCFileLock(0x806, 0) == -1;
            kest::exit_child(ok ? 0 : 1);
        }
        int status = 0;
        REQUIRE(::waitpid(child, &status, 0) == child);
        REQUIRE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        REQUIRE(busy(kInfo) && busy(kHost));
        REQUIRE(row(kInfo).refCount == 2 && row(kHost).refCount == 1);

        // In the holder itself, closing the last descriptor lets the locks go.
        REQUIRE(KLIBCFileLockCloseAll() == 0);
        REQUIRE(is_free(row(kInfo)) && is_free(row(kHost)));
        REQUIRE(!busy(kInfo) && !busy(kHost));
        return 0;
    });
}

TEST_F(FileLockTest, FailedUnlockOrCloseIsReportedAndTheRestStillProcessed) {
    run([] {
        REQUIRE(KLIBCFileLock(0x906, 0) == 0);
        ::close(::fileno(row(kInfo).fp));  // its unlock and close now fail
        KLIBCErrorSet(0);
        REQUIRE(KLIBCFileUnlock(0x900) == -1);
        REQUIRE(failed_with(0x0500));
        REQUIRE(is_free(row(kInfo)) && is_free(row(kHost)));
        REQUIRE(!busy(kHost));

        REQUIRE(KLIBCFileLock(0x906, 0) == 0);
        ::close(::fileno(row(kHost).fp));
        KLIBCErrorSet(0);
        REQUIRE(KLIBCFileLockCloseAll() == -1);
        REQUIRE(failed_with(0x0500));
        REQUIRE(is_free(row(kInfo)) && is_free(row(kHost)));
        REQUIRE(!busy(kInfo));
        return 0;
    });
}

TEST_F(FileLockTest, ProcessesIncrementingUnderTheKestinfoLockLoseNoUpdate) {
    constexpr int kWorkers = 4;
    constexpr int kRounds = 200;
    sb().write("/etc/kestinfo.conf", "unique=\"kest_x86\"\ncounter=\"0\"\n");
    auto r = sb().call(
        [] {
            const char *conf = "/etc/kestinfo.conf";
            std::vector<pid_t> workers;
            for (int w = 0; w < kWorkers; ++w) {
                pid_t pid = ::fork();
                if (pid == 0) {
                    for (int i = 0; i < kRounds; ++i) {
                        if (KLIBCFileLock(0x806, 30) != 0) kest::exit_child(1);
                        char value[32];
                        if (KLIBCFileGetKeyValue(conf, "counter", value, sizeof value, 0) <= 0)
                            kest::exit_child(2);
                        std::string next = std::to_string(std::atoi(value) + 1);
                        if (KLIBCFileSetKeyValue(conf, "counter", next.c_str(),
                                                 KLIB_FILE_FMT_QUOTED) != 1)
                            kest::exit_child(3);
                        if (KLIBCFileUnlock(0x800) != 0) kest::exit_child(4);
                    }
                    kest::exit_child(0);
                }
                workers.push_back(pid);
            }
            int failed = 0;
            for (pid_t pid : workers) {
                int status = 0;
                if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
                    WEXITSTATUS(status) != 0)
                    failed = 100 + (WIFEXITED(status) ? WEXITSTATUS(status) : 99);
            }
            return failed;
        },
        300);
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.value, 0) << "a worker failed (100 + its exit status)";
    EXPECT_EQ(sb().read("/etc/kestinfo.conf"),
              "unique=\"kest_x86\"\ncounter=\"" + std::to_string(kWorkers * kRounds) + "\"\n");
}
