// The share-to-share tools' argument vectors, the archive bits and the
// LUN-backup task file, in the appliance sandbox.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "kestbackup.h"
#include "kestcore.h"
#include "kestfd.hpp"
#include "other_user.hpp"
#include "platform/file_attr.h"
#include "sandbox_fixture.hpp"

using kest::appliance::log_matching;
using kest::appliance::SandboxTest;

namespace {

// The three tool paths. prepare_sandbox installs them through sb().standin, and sb().calls later
// lists each recorded run of a tool with its argv.
constexpr const char kRm[] = "/usr/kest/bin/s2s_rmWatchedShare";
constexpr const char kAdd[] = "/usr/kest/bin/s2s_addWatchedShare";
constexpr const char kSync[] = "/usr/kest/bin/s2s_syncShareRealtimeTask";
using Args = std::vector<std::string>;

// Builds a KESTSHARE that points at the caller's strings. The const_cast only fits the char *
// fields, and the literals passed in must never be written through them.
KESTSHARE share(const char *name, const char *path, uint32_t attr) {
    KESTSHARE s{};
    s.szName = const_cast<char *>(name);
    s.szPath = const_cast<char *>(path);
    s.attr = attr;
    return s;
}

class BackupSandbox : public SandboxTest {
protected:
    // Every test starts with support_s2s set to "yes" and all three tools present. Tests that need
    // otherwise overwrite or remove these.
    void prepare_sandbox() override {
        sb().write("/etc.defaults/kestinfo.conf", "support_s2s=\"yes\"\n");
        sb().standin(kRm);
        sb().standin(kAdd);
        sb().standin(kSync);
    }
};

TEST_F(BackupSandbox, ShareChangesReachTheReplicationTools) {
    auto r = sb().call([] {
        // The same place, the same unlock bit: nothing to tell.
        KESTSHARE a = share("docs", "/volume1/docs", 0), b = share("papers", "/volume1/docs", 0);
        REQUIRE(KESTBackupS2SWatchedShareUpdate(&a, &b) == 0);
        // A move.
        b = share("docs", "/volume2/docs", 0);
        REQUIRE(KESTBackupS2SWatchedShareUpdate(&a, &b) == 0);
        // Only the unlock bit.
        b = share("docs", "/volume1/docs", KEST_SHARE_ATTR_AUTODECRYPT);
        REQUIRE(KESTBackupS2SWatchedShareUpdate(&a, &b) == 0);
        b = share("sec", "/volume1/sec", KEST_SHARE_ATTR_ENCRYPTED);
        REQUIRE(KESTBackupS2SWatchedShareDelete(&b) == 0);
        REQUIRE(KESTBackupS2SWatchedShareUpdate(nullptr, &b) == -1 && KLIBCErrorGet() == KLIB_ERR_INVALID_ARG);
        return 0;
    });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.value, 0);
    // Across all the calls: a move runs rm with the old name and path and add with the name twice
    // and the new path. A change to the unlock bit alone runs sync with the name, and the delete
    // of an encrypted share runs rm with "1" "1" where a plain share gets "0" "0". The null old
    // share runs nothing.
    const auto rm = sb().calls(kRm), add = sb().calls(kAdd), sync = sb().calls(kSync);
    ASSERT_EQ(rm.size(), 2u);
    EXPECT_EQ(rm[0].argv, (Args{kRm, "docs", "/volume1/docs", "0", "0"}));
    EXPECT_EQ(rm[1].argv, (Args{kRm, "sec", "/volume1/sec", "1", "1"}));
    ASSERT_EQ(add.size(), 1u);
    EXPECT_EQ(add[0].argv, (Args{kAdd, "docs", "docs", "/volume2/docs", "0"}));
    ASSERT_EQ(sync.size(), 1u);
    EXPECT_EQ(sync[0].argv, (Args{kSync, "docs"}));
}

TEST_F(BackupSandbox, AnEncryptedShareIsComparedByItsLowerDirectory) {
    auto r = sb().call([] {
        // The same lower directory, only the unlock bit changed: a sync.
        KESTSHARE a = share("sec", "/volume1/sec", KEST_SHARE_ATTR_ENCRYPTED),
                  b = share("sec", "/volume1/sec", KEST_SHARE_ATTR_ENCRYPTED | KEST_SHARE_ATTR_AUTODECRYPT);
        REQUIRE(KESTBackupS2SWatchedShareUpdate(&a, &b) == 0);
        // A move gives another lower directory.
        b = share("sec", "/volume2/sec", KEST_SHARE_ATTR_ENCRYPTED);
        REQUIRE(KESTBackupS2SWatchedShareUpdate(&a, &b) == 0);
        return 0;
    });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.value, 0);
    // No "get encpath" message is logged, so both paths had a lower directory. The unlock change
    // runs only sync, and the move runs add with "1" for the encrypted share.
    EXPECT_TRUE(log_matching(sb(), "get encpath").empty());
    ASSERT_EQ(sb().calls(kSync).size(), 1u);
    EXPECT_EQ(sb().calls(kSync)[0].argv, (Args{kSync, "sec"}));
    ASSERT_EQ(sb().calls(kAdd).size(), 1u);
    EXPECT_EQ(sb().calls(kAdd)[0].argv, (Args{kAdd, "sec", "sec", "/volume2/sec", "1"}));
}

TEST_F(BackupSandbox, AnEncryptedShareWithoutItsLowerPathIsToldAgain) {
    auto r = sb().call([] {
        // A path without '/' has no lower directory.
        KESTSHARE a = share("sec", "sec", KEST_SHARE_ATTR_ENCRYPTED), b = share("sec", "sec", KEST_SHARE_ATTR_ENCRYPTED);
        return KESTBackupS2SWatchedShareUpdate(&a, &b);
    });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.value, 0);
    // The lookup is logged as failed, yet the update returns 0 and runs add for the unchanged
    // share with path "sec" and flag "1".
    EXPECT_FALSE(log_matching(sb(), "get encpath [sec] failed.").empty());
    ASSERT_EQ(sb().calls(kAdd).size(), 1u);
    EXPECT_EQ(sb().calls(kAdd)[0].argv, (Args{kAdd, "sec", "sec", "sec", "1"}));
}

TEST_F(BackupSandbox, NothingRunsWithoutSupportOrTools) {
    // With support off, delete and update return 0 and run nothing. With support back on but the
    // sync tool removed, the move also returns 0, and neither call runs rm or add.
    sb().write("/etc.defaults/kestinfo.conf", "support_s2s=\"no\"\n");
    auto r = sb().call([] {
        KESTSHARE a = share("docs", "/volume1/docs", 0), b = share("docs", "/volume2/docs", 0);
        REQUIRE(KESTBackupS2SWatchedShareDelete(&a) == 0);
        REQUIRE(KESTBackupS2SWatchedShareUpdate(&a, &b) == 0);
        return 0;
    });
    EXPECT_EQ(r.value, 0);
    sb().write("/etc.defaults/kestinfo.conf", "support_s2s=\"yes\"\n");
    sb().remove(kSync);
    r = sb().call([] {
        KESTSHARE a = share("docs", "/volume1/docs", 0), b = share("docs", "/volume2/docs", 0);
        return KESTBackupS2SWatchedShareUpdate(&a, &b);
    });
    EXPECT_EQ(r.value, 0);
    EXPECT_TRUE(sb().calls(kRm).empty());
    EXPECT_TRUE(sb().calls(kAdd).empty());
}

TEST_F(BackupSandbox, ArchiveBitsAreCleared) {
    // A 4 MiB tmpfs, since 4u << 20 = 4194304 bytes.
    sb().tmpfs("/volume1", 4u << 20);
    sb().mkdir("/volume1/d", 0777);
    sb().write("/volume1/d/f", "x");
    auto r = sb().call([] {
        int fd = ::open("/volume1/d/f", O_RDONLY);
        REQUIRE(kest::platform::file_archive_set(fd) == 0);
        ::close(fd);
        fd = ::open("/volume1/d", O_RDONLY | O_DIRECTORY);
        REQUIRE(kest::platform::file_archive_set(fd) == 0);
        ::close(fd);
        REQUIRE(KESTBackupCleanFileArchiveBit("/volume1/d/f") == 0);
        REQUIRE(KESTBackupCleanDirArchiveBit("/volume1/d") == 0);
        KEST_STAT st{};
        // Both the file form and the folder form must leave the 0x02 bit of st_attr clear. A
        // missing path fails in both forms with KLIB_ERR_OPEN_FAILED.
        REQUIRE(KLIBCFileStat("/volume1/d/f", 0, &st) == 0 && (st.st_attr & 0x02) == 0);
        REQUIRE(KLIBCFileStat("/volume1/d", 0, &st) == 0 && (st.st_attr & 0x02) == 0);
        REQUIRE(KESTBackupCleanFileArchiveBit("/volume1/none") == -1 && KLIBCErrorGet() == KLIB_ERR_OPEN_FAILED);
        REQUIRE(KESTBackupCleanDirArchiveBit("/volume1/none") == -1 && KLIBCErrorGet() == KLIB_ERR_OPEN_FAILED);
        return 0;
    });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.value, 0);
}

// What a share's user leaves at the name: the file form takes only a
// regular file, the folder form only a folder, neither follows a link or
// waits on a FIFO, and the decoys outside the share keep their bits.
TEST_F(BackupSandbox, ArchiveBitsOnlyOfWhatIsThere) {
    using kest::test::kShareUser;
    using kest::test::kUsersGroup;
    sb().tmpfs("/volume1", 4u << 20);
    sb().mkdir("/volume1/s", 0755, kShareUser, kUsersGroup);
    sb().mkdir("/decoy", 0755);
    sb().write("/decoy/shadow", "root:*:19000:0:99999:7:::\n", 0640);
    sb().mkdir("/decoy/etc", 0755);
    sb().write("/decoy/secret", "s3cret\n", 0600);
    sb().mkdir("/decoy/rootonly", 0700);
    static const char *const kDecoys[] = {"/decoy/shadow", "/decoy/etc", "/decoy/secret", "/decoy/rootonly"};
    const struct {
        const char *what;
        bool dirForm;
        int (*plant)(const char *at);  // as the user
        int rc;
    } cases[] = {
        {"a FIFO", false, [](const char *at) { return ::mkfifo(at, 0666); }, -1},
        {"a link to the shadow file", false, [](const char *at) { return ::symlink("/decoy/shadow", at); }, -1},
        {"a link to the secret", false, [](const char *at) { return ::symlink("/decoy/secret", at); }, -1},
        {"a folder", false, [](const char *at) { return ::mkdir(at, 0755); }, -1},
        {"a file", false,
         [](const char *at) {
             const int fd = ::open(at, O_WRONLY | O_CREAT | O_EXCL, 0644);
             return fd < 0 ? -1 : ::close(fd);
         },
         0},
        {"a link to /etc", true, [](const char *at) { return ::symlink("/decoy/etc", at); }, -1},
        {"a link to root's folder", true, [](const char *at) { return ::symlink("/decoy/rootonly", at); }, -1},
        {"a FIFO", true, [](const char *at) { return ::mkfifo(at, 0666); }, -1},
        {"a file", true,
         [](const char *at) {
             const int fd = ::open(at, O_WRONLY | O_CREAT | O_EXCL, 0644);
             return fd < 0 ? -1 : ::close(fd);
         },
         -1},
        {"a folder", true, [](const char *at) { return ::mkdir(at, 0755); }, 0},
    };
    int n = 0;
    for (const auto &c : cases) {
        const std::string what = std::string(c.what) + (c.dirForm ? ", folder form" : ", file form");
        // Each case gets a new name, x0 up to x9, because mkfifo, symlink and an O_EXCL open all
        // fail on a name left by an earlier case.
        const std::string at = "/volume1/s/x" + std::to_string(n++);
        auto r = sb().call(
            [&] {
                // The bit is set on every decoy before each case. The checks at the end prove that
                // no case cleared it through a link.
                for (const char *d : kDecoys) {
                    kest::UniqueFd fd(::open(d, O_RDONLY));
                    REQUIRE(fd && kest::platform::file_archive_set(fd.get()) == 0);
                }
                // The item is made as the share user. Any nonzero result from the plant turns into
                // 1 and fails the REQUIRE.
                REQUIRE(kest::test::as_share_user([&] { return c.plant(at.c_str()) == 0 ? 0 : 1; }) == 0);
                // What the user made has the bit too, where it can.
                kest::UniqueFd mine(::open(at.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK));
                const bool marked = mine && kest::platform::file_archive_set(mine.get()) == 0;
                KLIBCErrorSet(0);
                const int rc = c.dirForm ? KESTBackupCleanDirArchiveBit(at.c_str())
                                         : KESTBackupCleanFileArchiveBit(at.c_str());
                REQUIRE(rc == c.rc);
                REQUIRE(rc == 0 || KLIBCErrorGet() == KLIB_ERR_OPEN_FAILED);
                KEST_STAT st{};
                // When the user's item got the bit, it must be clear exactly when the call
                // succeeded. lstat examines the item itself, not what it points to.
                if (marked) REQUIRE(KLIBCFileLStat(at.c_str(), 0, &st) == 0 && !(st.st_attr & 0x02) == (rc == 0));
                for (const char *d : kDecoys) REQUIRE(KLIBCFileLStat(d, 0, &st) == 0 && (st.st_attr & 0x02));
                return 0;
            },
            10);
        ASSERT_TRUE(r.exited) << what << ": hung";
        EXPECT_EQ(r.value, 0) << what << "\n" << r.err;
        EXPECT_EQ(sb().read("/decoy/shadow"), "root:*:19000:0:99999:7:::\n") << what;
        EXPECT_EQ(sb().read("/decoy/secret"), "s3cret\n") << what;
        // The modes the decoys were created with, in kDecoys order. Each must stay unchanged and
        // owned by uid 0.
        const mode_t modes[] = {0640, 0755, 0600, 0700};
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(sb().lstat(kDecoys[i]).st_mode & 07777, modes[i]) << what << " " << kDecoys[i];
            EXPECT_EQ(sb().lstat(kDecoys[i]).st_uid, 0u) << what << " " << kDecoys[i];
        }
    }
}

TEST_F(BackupSandbox, LunTaskIsReadKeyByKey) {
    const std::string longName(300, 'n');
    auto r = sb().call([] {
        // No task file: the record stays as the caller set it.
        KEST_LUNBKP_TASK_CONF t{};
        t.stage = 7;
        // Without the task file the call returns 0 and leaves stage at 7, as the caller set it.
        REQUIRE(KESTISCSILunBkpTaskConfigGet("task1", &t) == 0 && t.stage == 7);
        return 0;
    });
    EXPECT_EQ(r.value, 0);
    // Each key is indented with a tab under its section. [task2]'s stage=1 must not replace
    // task1's stage 3.
    sb().write("/usr/kest/etc/lunbkp/lunbkptask.conf",
               "[task1]\n\tlunname=" + longName +
                   "\n\tbkp_ip=10.0.0.2\n\tserver_passwd=s3cret\n\tlunsize=10737418240\n\tschedule_id=42\n"
                   "\tstage=3\n[task2]\n\tstage=1\n");
    r = sb().call([&] {
        KEST_LUNBKP_TASK_CONF t{};
        t.destType = 9;
        // The call returns 6, matching the six keys under [task1]. lunname is cut to 255
        // characters, lunsize 10737418240 needs more than 32 bits, and destType is absent from the
        // file so it keeps 9.
        REQUIRE(KESTISCSILunBkpTaskConfigGet("task1", &t) == 6);
        REQUIRE(std::string(t.szLunName) == longName.substr(0, 255));
        REQUIRE(std::strcmp(t.szBkpIP, "10.0.0.2") == 0 && std::strcmp(t.szServerPasswd, "s3cret") == 0);
        REQUIRE(t.lunSize == 10737418240LL && t.scheduleId == 42 && t.stage == 3 && t.destType == 9);
        // An unknown section returns 0 and a null name returns -1.
        REQUIRE(KESTISCSILunBkpTaskConfigGet("none", &t) == 0);
        REQUIRE(KESTISCSILunBkpTaskConfigGet(nullptr, &t) == -1);
        return 0;
    });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.value, 0);
    // The password text must never appear in the log.
    EXPECT_TRUE(log_matching(sb(), "s3cret").empty());
}

}  // namespace
