// The share-to-share tools' argument vectors, the archive bits and the
// LUN-backup task file, in the appliance sandbox.
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "kestbackup.h"
#include "kestcore.h"
#include "platform/file_attr.h"
#include "sandbox_fixture.hpp"

using kest::appliance::log_matching;
using kest::appliance::SandboxTest;

namespace {

constexpr const char kRm[] = "/usr/kest/bin/s2s_rmWatchedShare";
constexpr const char kAdd[] = "/usr/kest/bin/s2s_addWatchedShare";
constexpr const char kSync[] = "/usr/kest/bin/s2s_syncShareRealtimeTask";
using Args = std::vector<std::string>;

KESTSHARE share(const char *name, const char *path, uint32_t attr) {
    KESTSHARE s{};
    s.szName = const_cast<char *>(name);
    s.szPath = const_cast<char *>(path);
    s.attr = attr;
    return s;
}

class BackupSandbox : public SandboxTest {
protected:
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
    EXPECT_FALSE(log_matching(sb(), "get encpath [sec] failed.").empty());
    ASSERT_EQ(sb().calls(kAdd).size(), 1u);
    EXPECT_EQ(sb().calls(kAdd)[0].argv, (Args{kAdd, "sec", "sec", "sec", "1"}));
}

TEST_F(BackupSandbox, NothingRunsWithoutSupportOrTools) {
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
        REQUIRE(KLIBCFileStat("/volume1/d/f", 0, &st) == 0 && (st.st_attr & 0x02) == 0);
        REQUIRE(KLIBCFileStat("/volume1/d", 0, &st) == 0 && (st.st_attr & 0x02) == 0);
        REQUIRE(KESTBackupCleanFileArchiveBit("/volume1/none") == -1 && KLIBCErrorGet() == KLIB_ERR_OPEN_FAILED);
        REQUIRE(KESTBackupCleanDirArchiveBit("/volume1/none") == -1 && KLIBCErrorGet() == KLIB_ERR_OPEN_FAILED);
        return 0;
    });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.value, 0);
}

TEST_F(BackupSandbox, LunTaskIsReadKeyByKey) {
    const std::string longName(300, 'n');
    auto r = sb().call([] {
        // No task file: the record stays as the caller set it.
        KEST_LUNBKP_TASK_CONF t{};
        t.stage = 7;
        REQUIRE(KESTISCSILunBkpTaskConfigGet("task1", &t) == 0 && t.stage == 7);
        return 0;
    });
    EXPECT_EQ(r.value, 0);
    sb().write("/usr/kest/etc/lunbkp/lunbkptask.conf",
               "[task1]\n\tlunname=" + longName +
                   "\n\tbkp_ip=10.0.0.2\n\tserver_passwd=s3cret\n\tlunsize=10737418240\n\tschedule_id=42\n"
                   "\tstage=3\n[task2]\n\tstage=1\n");
    r = sb().call([&] {
        KEST_LUNBKP_TASK_CONF t{};
        t.destType = 9;
        REQUIRE(KESTISCSILunBkpTaskConfigGet("task1", &t) == 6);
        REQUIRE(std::string(t.szLunName) == longName.substr(0, 255));
        REQUIRE(std::strcmp(t.szBkpIP, "10.0.0.2") == 0 && std::strcmp(t.szServerPasswd, "s3cret") == 0);
        REQUIRE(t.lunSize == 10737418240LL && t.scheduleId == 42 && t.stage == 3 && t.destType == 9);
        REQUIRE(KESTISCSILunBkpTaskConfigGet("none", &t) == 0);
        REQUIRE(KESTISCSILunBkpTaskConfigGet(nullptr, &t) == -1);
        return 0;
    });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.value, 0);
    EXPECT_TRUE(log_matching(sb(), "s3cret").empty());
}

}  // namespace
