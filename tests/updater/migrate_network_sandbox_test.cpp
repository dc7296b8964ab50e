// The network and time migrations on kestinfo.conf and the Wi-Fi files.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "migrate_fixture.hpp"
#include "updt.h"

using namespace kest::updt::testing;

namespace {

// NetworkMigration adds nothing to MigrateTest; it only gives these tests their own suite name
// while using the fixture's sb(), run() and logs().
class NetworkMigration : public MigrateTest {};

// kInfo is the live file the migrations edit; kDefaults is the model's defaults file, which they
// only read.
const char kInfo[] = "/etc/kestinfo.conf";
const char kDefaults[] = "/etc.defaults/kestinfo.conf";

// std::regex_match must match the whole line, so each pattern spells out the full log text. Only
// the parts that vary between hosts, such as error codes, are left open.
bool matches(const std::string &line, const std::string &re) { return std::regex_match(line, std::regex(re)); }

}  // namespace

// The live file's 2 is replaced by the defaults' 4. The other keys stay and keep their order.
TEST_F(NetworkMigration, MaxLanPortComesFromTheModelDefaults) {
    sb().write(kDefaults, "unique=\"kest_x86_qm410\"\nmaxlanport=\"4\"\n");
    sb().write(kInfo, "hostname=\"nas\"\nmaxlanport=\"2\"\nconfigured=\"yes\"\n");
    // Each pass expects exactly one Success line, so logs() yields only what was logged since its
    // previous call. The second pass finds the value already right and still reports success
    // without changing a byte.
    for (int pass = 0; pass < 2; ++pass) {
        EXPECT_EQ(run(MigrateCheckInfoMaxLanPort), 0);
        EXPECT_EQ(sb().read(kInfo), "hostname=\"nas\"\nmaxlanport=\"4\"\nconfigured=\"yes\"\n");
        EXPECT_EQ(logs(), Lines{"updater_lib:N [MigrateCheckInfoMaxLanPort] Success !"});
    }
}

TEST_F(NetworkMigration, MaxLanPortMissingFromTheDefaultsFails) {
    sb().write(kDefaults, "unique=\"kest_x86\"\n");
    sb().write(kInfo, "maxlanport=\"2\"\n");
    // The live file is left untouched when the defaults lack the key.
    EXPECT_EQ(run(MigrateCheckInfoMaxLanPort), -1);
    EXPECT_EQ(sb().read(kInfo), "maxlanport=\"2\"\n");
    auto lines = logs();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(matches(lines[0], R"(updater_lib:N \[MigrateCheckInfoMaxLanPort\] failed to get maxlanport from )"
                                  R"(/etc\.defaults/kestinfo\.conf errno=\[0x2000 file_get_key_value:N\])"))
        << lines[0];
    EXPECT_EQ(lines[1], "updater_lib:N [MigrateCheckInfoMaxLanPort] Failed !");
}

TEST_F(NetworkMigration, MaxLanPortThatCannotBeWrittenFails) {
    sb().write(kDefaults, "maxlanport=\"4\"\n");
    // A directory at the live path makes the write fail. The code and function in the log line
    // depend on which step fails, hence the open hex and word pattern.
    sb().mkdir(kInfo);  // not a file
    EXPECT_EQ(run(MigrateCheckInfoMaxLanPort), -1);
    auto lines = logs();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(matches(lines[0], R"(updater_lib:N \[MigrateCheckInfoMaxLanPort\] failed to set maxlanport\(4\) into )"
                                  R"(/etc/kestinfo\.conf errno=\[0x[0-9A-F]{4} \w+:N\])"))
        << lines[0];
    EXPECT_EQ(lines[1], "updater_lib:N [MigrateCheckInfoMaxLanPort] Failed !");
}

namespace {

// The eight Wi-Fi files that are kept or removed together.
const char *const kWifiFiles[] = {
    "/etc/sysconfig/network-scripts/ifcfg-wlan0", "/etc/sysconfig/network-scripts/ifcfg-lbr0",
    "/etc/sysconfig/network-scripts/ifcfg-br0",   "/usr/kest/etc/pci-wireless.info",
    "/etc/dhcpd/dhcpd-lbr0-lbr0.info",            "/etc/dhcpd/dhcpd-lbr0-lbr0.conf",
    "/etc/hostapd/hostapd-wlan0.info",            "/etc/hostapd/hostapd-wlan0.conf",
};
const char kEth0[] = "/etc/sysconfig/network-scripts/ifcfg-eth0";
// The BRIDGE=lbr0 line is the one the migration strips from eth0 when the Wi-Fi files go.
const char kEth0Conf[] = "DEVICE=eth0\nBOOTPROTO=dhcp\nBRIDGE=lbr0\nONBOOT=yes\n";

}  // namespace

TEST_F(NetworkMigration, WifiFilesGoOnModelsWithoutPciWifi) {
    struct Case {
        const char *defaults;
        bool removed;
    };
    // A missing support_pci_wifi key counts as "no". Only "yes" keeps the files.
    for (Case c : {Case{"support_pci_wifi=\"no\"\n", true}, Case{"unique=\"kest_x86\"\n", true},
                   Case{"support_pci_wifi=\"yes\"\n", false}}) {
        SCOPED_TRACE(c.defaults);
        sb().write(kDefaults, c.defaults);
        for (const char *f : kWifiFiles) sb().write(f, "x=1\n");
        sb().write(kEth0, kEth0Conf);
        // An eth0 dhcpd file must survive, so only the lbr0 and wlan0 dhcpd files are targeted.
        sb().write("/etc/dhcpd/dhcpd-eth0-eth0.conf", "kept\n");
        EXPECT_EQ(run(MigrateRemovePciWifiConf), 0);
        for (const char *f : kWifiFiles) EXPECT_EQ(sb().exists(f), !c.removed) << f;
        // When the files go, only the BRIDGE line leaves eth0; the other lines keep their order.
        EXPECT_EQ(sb().read(kEth0), c.removed ? "DEVICE=eth0\nBOOTPROTO=dhcp\nONBOOT=yes\n" : kEth0Conf);
        EXPECT_EQ(sb().read("/etc/dhcpd/dhcpd-eth0-eth0.conf"), "kept\n");
        // Once more with everything gone already.
        EXPECT_EQ(run(MigrateRemovePciWifiConf), 0);
        // Neither run logs anything, so missing files are not treated as errors.
        EXPECT_EQ(logs(), Lines{});
    }
}

TEST_F(NetworkMigration, NtpSettingsAreRenamedStepByStep) {
    sb().write(kInfo, "run_ntpdate=\"yes\"\nntp_server=\"pool.ntp.org\"\n");
    // run_ntpdate becomes run_ntpd with the same value, written at the end of the file.
    EXPECT_EQ(run(UpdateNtpToNtpd), 0);
    EXPECT_EQ(sb().read(kInfo), "ntp_server=\"pool.ntp.org\"\nrun_ntpd=\"yes\"\n");
    EXPECT_EQ(logs(), Lines{"updater_lib:N updater: UpdateNtpToNtpd, err=0"});

    // The second step renames run_ntpd to run_ntp_client and appends run_ntp_server="no".
    EXPECT_EQ(run(UpdateNtpdToNtpClient), 0);
    EXPECT_EQ(sb().read(kInfo), "ntp_server=\"pool.ntp.org\"\nrun_ntp_client=\"yes\"\nrun_ntp_server=\"no\"\n");
    EXPECT_EQ(logs(), Lines{});
}

// The file is already in its final form. Each step logs that its old key is missing and still
// returns 0. Only the first step also logs its err=0 line.
TEST_F(NetworkMigration, NtpRenamesRunAgainChangeNothing) {
    const std::string done = "run_ntp_client=\"no\"\nrun_ntp_server=\"no\"\n";
    sb().write(kInfo, done);
    EXPECT_EQ(run(UpdateNtpToNtpd), 0);
    EXPECT_EQ(run(UpdateNtpdToNtpClient), 0);
    EXPECT_EQ(sb().read(kInfo), done);
    auto lines = logs();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_TRUE(matches(lines[0], R"(updater_lib:N Failed to get run_ntpdate in /etc/kestinfo\.conf\.)"
                                  R"(\[0x2000 file_get_key_value:N\])"))
        << lines[0];
    EXPECT_EQ(lines[1], "updater_lib:N updater: UpdateNtpToNtpd, err=0");
    EXPECT_TRUE(matches(lines[2], R"(updater_lib:N Failed to get run_ntpd in /etc/kestinfo\.conf\. )"
                                  R"(\[0x2000 file_get_key_value:N\])"))
        << lines[2];
}

// With a directory in place of the file, only the second logged line is pinned down; it shows that
// adding run_ntp_server is the failure reported.
TEST_F(NetworkMigration, NtpServerThatCannotBeWrittenFailsTheClientRename) {
    sb().mkdir(kInfo);
    EXPECT_EQ(run(UpdateNtpdToNtpClient), -1);
    auto lines = logs();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(matches(lines[1], R"(updater_lib:N Failed to add run_ntp_server in /etc/kestinfo\.conf\. )"
                                  R"(\[0x[0-9A-F]{4} \w+:N\])"))
        << lines[1];
}
