// The migrations' writes of files other writers change too (kestinfo.conf,
// smb.conf, the crontab): each takes the file's lock, so neither write
// undoes the other, and an edit by hand is read again.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "kestcore.h"
#include "killpoint.hpp"
#include "migrate_fixture.hpp"
#include "updt.h"
#include "updt_migrate.h"

using namespace kest::updt::testing;

namespace {

class MigrationWriters : public MigrateTest {};

const char kInfo[] = "/etc/kestinfo.conf";

}  // namespace

// Another process's write is held before its rename, holding the lock; the
// migration must wait for it (held at its second try of the lock, the first
// having found it taken), so that both writes stand.
TEST_F(MigrationWriters, AMigrationWaitsForTheKestinfoLockAndKeepsTheOtherWrite) {
    const struct {
        const char *name;
        int (*migration)();
        const char *settings;  // /etc/kestinfo.conf before
        const char *left;      // what the migration leaves of it, besides the other write
    } cases[] = {
        {"max lan port", MigrateCheckInfoMaxLanPort, "hostname=\"nas\"\n", "maxlanport=\"4\"\n"},
        {"ntp to ntpd", UpdateNtpToNtpd, "run_ntpdate=\"yes\"\n", "run_ntpd=\"yes\"\n"},
        {"ntpd to ntp client", UpdateNtpdToNtpClient, "run_ntpd=\"yes\"\n",
         "run_ntp_client=\"yes\"\nrun_ntp_server=\"no\"\n"},
        {"sata deep sleep", MigrateRemoveSataDeepSleep, "sata_deep_sleep_en=\"yes\"\nsatadeepsleeptimer=\"20\"\n", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        sb().write("/etc.defaults/kestinfo.conf", "unique=\"kest_x86\"\nmaxlanport=\"4\"\n");
        sb().write(kInfo, c.settings);
        auto r = sb().call([m = c.migration] {
            kest::test::HeldChild other({"rename", "/etc/kestinfo.conf", 1},
                                        [] { return KLIBCINFOSetKeyValue("byother", "yes") == 0 ? 0 : 1; });
            if (!other.held()) return 1000 + other.wait();
            kest::test::HeldChild migration({"flock_ex", "/var/run/kestlock/lock_kestinfo", 2}, [m] { return m() + 10; });
            // Ended without a second try: it never waited for the lock.
            if (!migration.held()) return 2000 + migration.wait();
            other.go();
            if (other.wait() != 0) return 3000;
            migration.go();
            return migration.wait();
        });
        ASSERT_TRUE(r.exited) << r.err;
        EXPECT_EQ(r.value, 10);
        const std::string now = sb().read(kInfo);
        EXPECT_NE(now.find("byother=\"yes\"\n"), std::string::npos) << now;
        EXPECT_NE(now.find(c.left), std::string::npos) << now;
    }
}

// Killed at each write point, a migration's rewrite leaves its temporary
// beside the file; the next writer, holding the lock, removes it.
TEST_F(MigrationWriters, AKilledMigrationsTemporaryGoesWithTheNextWrite) {
    sb().write("/etc.defaults/kestinfo.conf", "unique=\"kest_x86\"\nmaxlanport=\"4\"\n");
    const int points = kest::test::each_kill_point(
        [&](int k) {
            sb().write(kInfo, "hostname=\"nas\"\n");
            auto r = sb().call([k] {
                kest_killpoint_arm(k);
                return MigrateCheckInfoMaxLanPort();
            });
            if (r.signal == SIGKILL) return true;
            EXPECT_TRUE(r.exited && r.value == 0) << k << " " << r.err;
            return false;
        },
        [&](int k) {
            EXPECT_EQ(run(MigrateCheckInfoMaxLanPort), 0) << k;
            EXPECT_EQ(sb().read(kInfo), "hostname=\"nas\"\nmaxlanport=\"4\"\n") << k;
            // Only a kill in the rewrite's last moments (its mode set, its
            // rename not yet done) leaves one that stays: it cannot be told
            // from an administrator's copy.
            for (const std::string &name : sb().list("/etc")) {
                if (name.starts_with("kestinfo.conf.")) {
                    EXPECT_NE(sb().lstat("/etc/" + name).st_mode & 07777, 0600u) << "killed at " << k << ": " << name;
                }
            }
        });
    EXPECT_GT(points, 1);
}

// The smb.conf migration held before its rename while a share change
// (another holder of the share lock writing a section) comes: the change
// waits for the lock, and both the migration's [global] and the share stand.
TEST_F(MigrationWriters, TheSmbConfMigrationWaitsForTheShareLockAndKeepsAShareMadeBesideIt) {
    sb().write("/usr/kest/etc/smb.conf", "[global]\n\tmax protocol=SMB2\n\tworkgroup=WG\n[homes]\n\tpath=/home\n");
    auto r = sb().call([] {
        kest::test::HeldChild migration({"rename", "/usr/kest/etc/smb.conf", 1},
                                        [] { return MigrateSmbConfRemoveMaxProtocol(UPDT_SMB_CONF) + 10; });
        if (!migration.held()) return 1000 + migration.wait();
        kest::test::HeldChild share({"flock_ex", "/var/run/kestlock/lock_smb", 2}, [] {
            if (KLIBCFileLock(KLIB_LOCK_SMB | 0x6u, 5) != 0) return 1;
            KLIB_SZ_HASH *h = KLIBCSzHashAlloc(16);
            KLIBCSzHashSetValue(&h, "path", "/volume1/docs");
            const int set = KLIBCFileAddSection(UPDT_SMB_CONF, "docs", h, "\t%s=%s\n");
            KLIBCSzHashFree(h);
            KLIBCFileUnlock(KLIB_LOCK_SMB);
            return set == 1 ? 0 : 2;
        });
        // Ended without a second try: it never waited for the lock.
        if (!share.held()) return 2000 + share.wait();
        migration.go();
        if (const int m = migration.wait(); m != 10) return 3000 + m;
        share.go();
        return share.wait();
    });
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.value, 0);
    const std::string now = sb().read("/usr/kest/etc/smb.conf");
    EXPECT_EQ(now.find("max protocol"), std::string::npos) << now;
    EXPECT_NE(now.find("[docs]\n\tpath=/volume1/docs\n"), std::string::npos) << now;
    EXPECT_NE(now.find("[homes]"), std::string::npos) << now;
}

// The crontab migration held before its rename while an administrator
// edits the table by hand, in place or by an editor's rename: the edit
// stands and the obsolete job is gone all the same.
TEST_F(MigrationWriters, TheCrontabMigrationKeepsAnEditByHandMadeBeforeItsRename) {
    const struct {
        const char *name;
        int (*edit)();
    } cases[] = {
        {"appended in place", [] {
             FILE *f = std::fopen("/etc/crontab", "a");
             if (!f) return 1;
             std::fputs("0\t4\t*\t*\t*\troot\t/usr/bin/by-hand\n", f);
             return std::fclose(f) == 0 ? 0 : 2;
         }},
        {"saved by rename", [] {
             FILE *f = std::fopen("/etc/crontab.edit", "w");
             if (!f) return 1;
             std::fputs("SHELL=/bin/sh\n0\t3\t*\t*\t*\troot\t/usr/bin/vacuumdb\n0\t4\t*\t*\t*\troot\t/usr/bin/by-hand\n", f);
             if (std::fclose(f) != 0) return 2;
             return std::rename("/etc/crontab.edit", "/etc/crontab") == 0 ? 0 : 3;
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        sb().write("/etc/crontab", "SHELL=/bin/sh\n0\t3\t*\t*\t*\troot\t/usr/bin/vacuumdb\n", 0644);
        auto r = sb().call([edit = c.edit] {
            kest::test::HeldChild migration({"rename", "/etc/crontab", 1}, [] { return UpdateCrondConf() + 10; });
            if (!migration.held()) return 1000 + migration.wait();
            if (const int e = edit(); e != 0) return 2000 + e;
            return migration.wait();
        });
        ASSERT_TRUE(r.exited) << r.err;
        EXPECT_EQ(r.value, 10);
        EXPECT_EQ(sb().read("/etc/crontab"), "SHELL=/bin/sh\n0\t4\t*\t*\t*\troot\t/usr/bin/by-hand\n");
    }
}
