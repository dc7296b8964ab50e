// FTP and SFTP settings, the chroot list, the SFTP service and the FTP
// switch.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "kestcore.h"
#include "kestservice.h"
#include "../servicectl/service_fixture.hpp"

namespace {

using kest::appliance::StandIn;
using Lines = std::vector<std::string>;

// Collects log lines with the number after the function name shown as N, the way the expected
// strings spell it.
class FtpSandbox : public ServiceSandbox {
protected:
    Lines logged(const std::string &needle) {
        return kest::appliance::unnumbered(kest::appliance::log_matching(sb(), needle));
    }
};

TEST_F(FtpSandbox, SettingsTable) {
    struct Case {
        const char *conf;
        const char *port;
        int ssl_mode;
    } cases[] = {
        {"ftpport=\"\"\n", "21", 0},
        {"ftpport=2121\nrunftpd=no\nftpenablessl=both\n", "2121", 0},
        {"runftpd=yes\nftpenablessl=onlysecure\n", "21", 2},
        {"runftpd=YES\nftpenablessl=nosecure\n", "21", 1},
        {"runftpd=yes\nftpenablessl=both\n", "21", 3},
        {"runftpd=yes\nftpenablessl=Both\n", "21", 0},
        {"runftpd=yes\n", "21", 3},
        {"runftpd=yes\nftponlyssl=yes\n", "21", 2},
    };
    for (const Case &c : cases) {
        sb().write("/etc/kestinfo.conf", c.conf);
        auto r = sb().call([&] {
            KEST_FTP_CONFIG f;
            REQUIRE(KESTFtpUtilFtpConfigGet(&f) == 0);
            REQUIRE(std::strcmp(f.port, c.port) == 0);
            return f.ssl_mode;
        });
        ASSERT_TRUE(r.exited) << "the call did not end";
        EXPECT_EQ(r.value, c.ssl_mode) << c.conf;
    }
    // One conf sets every other field: Yes for ftp_trans_ext_ip counts as on, and each number
    // comes back as written.
    sb().write("/etc/kestinfo.conf",
               "ftpanonymousroot=/volume1/pub\nftp_trans_ext_ip=Yes\nftpmaxuploadrate=4096\nftpmaxdownloadrate=8192\n"
               "ftplowport=55536\nftphighport=55663\nftpmaxconnperip=5\nftpxferlog=yes\nftp_enable_fxp=yes\n"
               "ftpUserChroot=yes\nftpanonymouslogin=no\n");
    auto r = sb().call([] {
        KEST_FTP_CONFIG f;
        REQUIRE(KESTFtpUtilFtpConfigGet(&f) == 0);
        REQUIRE(std::strcmp(f.anonymous_root, "/volume1/pub") == 0);
        REQUIRE(f.ext_ip == 1 && f.anonymous_login == 0 && f.fxp == 1 && f.user_chroot == 1 && f.xfer_log == 1);
        REQUIRE(f.max_upload_rate == 4096 && f.max_download_rate == 8192);
        REQUIRE(f.low_port == 55536 && f.high_port == 55663 && f.max_conn_per_ip == 5);
        // A port too long for its field is a read error.
        REQUIRE(KLIBCINFOSetKeyValue("ftpport", "123456789") == 0);
        REQUIRE(KESTFtpUtilFtpConfigGet(&f) == -1);
        return 0;
    });
    ASSERT_TRUE(r.exited) << "the call did not end";
    EXPECT_EQ(r.value, 0);
}

// KESTFtpUtilTimeoutGet keeps values from 1 to 7200. 0 and 7201 fall back to 300 with one
// out-of-range complaint each. A missing or empty setting gives 300 silently.
TEST_F(FtpSandbox, TimeoutAndPassivePortsAndFips) {
    struct Case {
        const char *conf;
        int timeout;
        bool complains;
    } cases[] = {
        {"", 300, false},          {"ftptimeout=\"\"\n", 300, false}, {"ftptimeout=0\n", 300, true},
        {"ftptimeout=7200\n", 7200, false}, {"ftptimeout=7201\n", 300, true}, {"ftptimeout=1\n", 1, false},
    };
    for (const Case &c : cases) {
        sb().write("/etc/kestinfo.conf", c.conf);
        // The log keeps every earlier case's lines, so each case counts only what its own call
        // added.
        const std::size_t before = logged("out of range").size();
        auto r = sb().call([] { return KESTFtpUtilTimeoutGet(); });
        EXPECT_EQ(r.value, c.timeout) << c.conf;
        EXPECT_EQ(logged("out of range").size() - before, c.complains ? 1u : 0u) << c.conf;
    }
    EXPECT_EQ(logged("out of range").at(0),
              "ftputil_ftp_config_get:N FTP timeout setting 300 is out of range, set it to default value to run ftpd.");

    // The default passive range always starts at 55536. Its end depends on maxservices in the
    // defaults file: 55539 with 64, 55543 with none set. A null array fails with
    // KLIB_ERR_INVALID_ARG.
    for (auto [defaults, high] : {std::pair{"maxservices=64\n", 55539}, std::pair{"", 55543}}) {
        sb().write("/etc.defaults/kestinfo.conf", defaults);
        auto r = sb().call([] {
            int range[2] = {};
            REQUIRE(KESTFtpUtilDefaultPasvPortGet(range) == 0);
            REQUIRE(range[0] == 55536);
            REQUIRE(KESTFtpUtilDefaultPasvPortGet(nullptr) == -1 && KLIBCErrorGet() == KLIB_ERR_INVALID_ARG);
            return range[1];
        });
        ASSERT_TRUE(r.exited) << "the call did not end";
        EXPECT_EQ(r.value, high) << defaults;
    }

    // ftp_enable_fips gives 1 for yes and 0 for no, and -1 once the conf file is gone.
    sb().write("/etc/kestinfo.conf", "ftp_enable_fips=yes\n");
    EXPECT_EQ(sb().call([] { return KESTFtpUtilFipsIsEnabled(); }).value, 1);
    sb().write("/etc/kestinfo.conf", "ftp_enable_fips=no\n");
    EXPECT_EQ(sb().call([] { return KESTFtpUtilFipsIsEnabled(); }).value, 0);
    sb().remove("/etc/kestinfo.conf");
    EXPECT_EQ(sb().call([] { return KESTFtpUtilFipsIsEnabled(); }).value, -1);
}

// Lines starting with # and blank lines are skipped, a CRLF line loses its carriage return, and a
// last line without a newline is kept. A name with a domain and backslash is listed only while
// enableduserhome is yes.
TEST_F(FtpSandbox, ChrootListTakesDomainUsersOnlyWithUserHomes) {
    sb().write(KEST_FTP_CHROOT_FILE, "# chrooted\nalice\n\nCORP\\carol\r\n#bob\ndave");
    struct Case {
        const char *conf;
        Lines names;
    } cases[] = {
        {"enableduserhome=yes\n", {"CORP\\carol", "alice", "dave"}},
        {"enableduserhome=no\n", {"alice", "dave"}},
    };
    for (const Case &c : cases) {
        sb().write("/etc/kestinfo.conf", c.conf);
        auto r = sb().call([&] {
            // The caller allocates the list. The function fills it and returns a count that must
            // equal the number of items.
            KLIB_SZ_LIST *list = KLIBCSzListAlloc(1024);
            const int n = KESTFtpUtilChrootUserEnum(&list);
            Lines got;
            for (int i = 0; i < list->nItem; ++i) got.emplace_back(list->items[i]);
            const int mode = list->sortMode;
            KLIBCSzListFree(list);
            // The list comes back unsorted, so it is sorted here before comparing with the
            // expected names.
            std::sort(got.begin(), got.end());
            REQUIRE(mode == KLIB_SZ_LIST_UNSORTED);
            REQUIRE(n == static_cast<int>(c.names.size()));
            REQUIRE(got == c.names);
            return 0;
        });
        ASSERT_TRUE(r.exited) << "the call did not end";
        EXPECT_EQ(r.value, 0) << c.conf;
    }
    // A missing chroot file is no error and yields 0 names. A null list, or a null pointer to one,
    // returns -1.
    sb().remove(KEST_FTP_CHROOT_FILE);
    auto r = sb().call([] {
        KLIB_SZ_LIST *list = KLIBCSzListAlloc(1024);
        const int n = KESTFtpUtilChrootUserEnum(&list);
        KLIBCSzListFree(list);
        KLIB_SZ_LIST *none = nullptr;
        REQUIRE(KESTFtpUtilChrootUserEnum(&none) == -1);
        REQUIRE(KESTFtpUtilChrootUserEnum(nullptr) == -1);
        return n;
    });
    ASSERT_TRUE(r.exited) << "the call did not end";
    EXPECT_EQ(r.value, 0);
}

// sftpPort=0 reads as 22, enabled follows runsftp, and anonymous_root is allocated only when
// ftpanonymousroot is set. The chroot users come from the chroot file whatever ftpUserChroot says.
TEST_F(FtpSandbox, SftpSettings) {
    sb().write(KEST_FTP_CHROOT_FILE, "alice\n");
    struct Case {
        const char *conf;
        int port;
        int enabled;
        bool anonymous_root;
    } cases[] = {
        {"sftpPort=0\nrunsftp=yes\n", 22, 1, false},
        {"runsftp=no\nftpanonymousroot=/volume1/pub\n", 22, 0, true},
        {"sftpPort=2222\nftpUserChroot=yes\n", 2222, 0, false},
    };
    for (const Case &c : cases) {
        sb().write("/etc/kestinfo.conf", c.conf);
        auto r = sb().call([&] {
            KEST_SFTP_CONFIG s;
            REQUIRE(KESTFtpUtilSftpConfigGet(KEST_SFTP_CONFIG_SETTINGS | KEST_SFTP_CONFIG_CHROOT, &s) == 0);
            REQUIRE(s.port == c.port && s.enabled == c.enabled);
            REQUIRE((s.anonymous_root != nullptr) == c.anonymous_root);
            REQUIRE(s.chroot_users && s.chroot_users->nItem == 1);
            // Freeing releases both allocations and zeroes the pointers and the port. A null
            // struct is accepted.
            KESTFtpUtilSftpConfigFree(&s);
            REQUIRE(!s.anonymous_root && !s.chroot_users && s.port == 0);
            KESTFtpUtilSftpConfigFree(nullptr);
            return 0;
        });
        ASSERT_TRUE(r.exited) << "the call did not end";
        EXPECT_EQ(r.value, 0) << c.conf;
    }
}

// On a port other than 22, a reload hangs up only the sftpd session whose command line holds
// internal-sftp. The listener and a sleep naming internal-sftp are expected to end without a
// signal, and kestsshdutils is not run.
TEST_F(FtpSandbox, SftpReloadSignalsOnlyItsSessions) {
    sb().write("/etc/kestinfo.conf", "runsftp=yes\nsftpPort=2222\n");
    sb().standin("/usr/kest/bin/kestsshdutils");
    auto r = sb().call([] {
        Daemon session = named_process("sftpd", "sftpd: alice@internal-sftp");
        Daemon listener = named_process("sftpd", "sftpd: listener");
        Daemon other = named_process("sleep", "sleep internal-sftp");
        REQUIRE(KESTFtpUtilSftpIsRunning() == 1);
        const int rc = KESTFtpUtilSftpService(KEST_SFTP_RELOAD);
        REQUIRE(ended_by(session) == SIGHUP);
        REQUIRE(ended_by(listener) == 0);
        REQUIRE(ended_by(other) == 0);
        return rc;
    });
    ASSERT_TRUE(r.exited) << "the call did not end";
    EXPECT_EQ(r.value, 0);
    EXPECT_TRUE(sb().calls("/usr/kest/bin/kestsshdutils").empty());

    // On port 22, IsRunning ignores an sftpd process and answers 1 only once sshd exists. A reload
    // is then handed to kestsshdutils --hup sftpd.
    sb().write("/etc/kestinfo.conf", "runsftp=yes\nsftpPort=22\n");
    r = sb().call([] {
        Daemon sftpd = named_process("sftpd");
        REQUIRE(KESTFtpUtilSftpIsRunning() == 0);
        Daemon sshd = named_process("sshd");
        REQUIRE(KESTFtpUtilSftpIsRunning() == 1);
        return KESTFtpUtilSftpService(KEST_SFTP_RELOAD);
    });
    ASSERT_TRUE(r.exited) << "the call did not end";
    EXPECT_EQ(r.value, 0);
    auto calls = sb().calls("/usr/kest/bin/kestsshdutils");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].argv, (Lines{"/usr/kest/bin/kestsshdutils", "--hup", "sftpd"}));

    // Without kestsshdutils, that reload returns -1 and logs Failed hup SFTP once.
    sb().remove("/usr/kest/bin/kestsshdutils");
    EXPECT_EQ(sb().call([] { return KESTFtpUtilSftpService(KEST_SFTP_RELOAD); }).value, -1);
    EXPECT_EQ(logged("Failed hup SFTP").size(), 1u);
}

// Start, stop and restart each run S99sftpd.sh with the matching verb and return 0. Action 7
// returns -1, logs Unknown action and runs nothing.
TEST_F(FtpSandbox, SftpServiceActions) {
    auto r = sb().call([] {
        REQUIRE(KESTFtpUtilSftpService(KEST_SFTP_START) == 0);
        REQUIRE(KESTFtpUtilSftpService(KEST_SFTP_STOP) == 0);
        REQUIRE(KESTFtpUtilSftpService(KEST_SFTP_RESTART) == 0);
        REQUIRE(KESTFtpUtilSftpService(7) == -1);
        return 0;
    });
    ASSERT_TRUE(r.exited) << "the call did not end";
    EXPECT_EQ(r.value, 0);
    EXPECT_EQ(rc_order(), (Lines{"S99sftpd.sh start", "S99sftpd.sh stop", "S99sftpd.sh restart"}));
    EXPECT_EQ(logged("Unknown action"), (Lines{"ftputil_sftp_service:N Unknown action: 7"}));
    // With the script gone even a start fails, and the log says Failed restart SFTP.
    sb().remove(std::string(kRcDir) + "S99sftpd.sh");
    EXPECT_EQ(sb().call([] { return KESTFtpUtilSftpService(KEST_SFTP_START); }).value, -1);
    EXPECT_EQ(logged("Failed restart SFTP").size(), 1u);
}

// Enabling with 1 runs the ftpd start script, and KESTServiceFtpdIsEnabled answers 1.
// KESTServiceFtpdIsRunning looks for ftpd, so an sftpd process does not count. Enabling with 0
// runs the stop script and writes runftpd as a quoted no. 2 is rejected with KLIB_ERR_INVALID_ARG
// before any script runs.
TEST_F(FtpSandbox, FtpSwitchAndRunningDaemon) {
    auto r = sb().call([] {
        REQUIRE(KESTServiceFtpEnable(1) == 0);
        REQUIRE(KESTServiceFtpdIsEnabled() == 1);
        Daemon sftpd = named_process("sftpd");
        REQUIRE(KESTServiceFtpdIsRunning() == 0);
        Daemon ftpd = named_process("ftpd");
        REQUIRE(KESTServiceFtpdIsRunning() == 1 && KESTServiceFtpIsRunning() == 1);
        REQUIRE(KESTServiceFtpEnable(0) == 0);
        REQUIRE(KESTServiceFtpdIsEnabled() == 0 && KESTServiceFtpdIsRunning() == 0);
        REQUIRE(KESTServiceFtpEnable(2) == -1 && KLIBCErrorGet() == KLIB_ERR_INVALID_ARG);
        return 0;
    });
    ASSERT_TRUE(r.exited) << "the call did not end";
    EXPECT_EQ(r.value, 0);
    EXPECT_EQ(rc_order(), (Lines{"S99ftpd.sh start", "S99ftpd.sh stop"}));
    EXPECT_NE(sb().read("/etc/kestinfo.conf").find("runftpd=\"no\""), std::string::npos);
    // Without S99ftpd.sh, enabling returns -1.
    sb().remove(std::string(kRcDir) + "S99ftpd.sh");
    EXPECT_EQ(sb().call([] { return KESTServiceFtpEnable(1); }).value, -1);
}

}  // namespace
