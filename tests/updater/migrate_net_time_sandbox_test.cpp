// The network and time migrations that call the network, DDNS, crontab and
// time-zone modules: the guest bridge, ntp.conf, the name server, the DDNS
// heartbeat and the time zone.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "migrate_fixture.hpp"
#include "updt.h"

using namespace kest::updt::testing;

namespace {

class NetTimeMigration : public MigrateTest {
protected:
    std::string read_or(const std::string &path) { return sb().exists(path) ? sb().read(path) : "<absent>"; }
    // Records each path's owner, mode and content, or "absent". Comparing the snapshots of two
    // runs therefore catches changes in ownership and permissions as well as text.
    std::string snapshot(const std::vector<std::string> &paths) {
        std::string s;
        for (const std::string &p : paths) {
            s += p + ":";
            if (!sb().exists(p)) {
                s += "absent\n";
                continue;
            }
            // lstat describes a link itself rather than its target.
            const struct stat st = sb().lstat(p);
            s += std::to_string(st.st_uid) + ":" + std::to_string(st.st_mode) + "\n" + sb().read(p) + "\n";
        }
        return s;
    }
};

// The trailing slash lets file names be appended directly.
constexpr char kIfcfg[] = "/etc/sysconfig/network-scripts/";
constexpr char kNtp[] = "/etc/ntp.conf";

}  // namespace

TEST_F(NetTimeMigration, GuestBridgeTakesTheSubnetAfterTheWiredBridge) {
    struct Case {
        const char *ip, *mask, *bridge, *first, *last;
    };
    const Case cases[] = {
        {"192.168.1.1", "255.255.255.0", "192.168.2.1", "192.168.2.2", "192.168.2.254"},
        {"10.0.0.5", "255.255.255.252", "10.0.0.9", "10.0.0.10", "10.0.0.10"},
    };
    const std::string gbr = std::string(kIfcfg) + "ifcfg-gbr";
    const std::vector<std::string> files = {gbr, "/etc/dhcpd/dhcpd-gbr-gbr.conf", "/etc/dhcpd/dhcpd-gbr-gbr.info"};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.ip);
        sb().write("/etc.defaults/kestinfo.conf", "support_pci_wifi=\"yes\"\n");
        sb().write(std::string(kIfcfg) + "ifcfg-lbr0",
                   std::string("DEVICE=lbr0\nIPADDR=") + c.ip + "\nNETMASK=" + c.mask + "\n");
        // Earlier outputs are removed so each case is generated from scratch.
        for (const std::string &f : files)
            if (sb().exists(f)) sb().remove(f);
        ASSERT_EQ(run(UpdateGuestNetBridge), 0);
        // The bridge config gets the lbr0 netmask but ONBOOT=no.
        EXPECT_EQ(sb().read(gbr), std::string("DEVICE=gbr\nPRIMARY=gwlan\nTYPE=bridge\nLOCAL_LAN=yes\nIPADDR=") + c.bridge +
                                      "\nBOOTPROTO=static\nNETMASK=" + c.mask + "\nONBOOT=no\n");
        // The lease time is 86400 seconds, and the bridge address is both router and DNS server.
        EXPECT_EQ(sb().read("/etc/dhcpd/dhcpd-gbr-gbr.conf"),
                  std::string("interface=gbr\ndhcp-range=set:gbr,") + c.first + "," + c.last + "," + c.mask +
                      ",86400\ndhcp-option=tag:gbr,option:router," + c.bridge +
                      "\ndhcp-option=tag:gbr,option:dns-server," + c.bridge + "\n");
        // The server is configured, not switched on.
        EXPECT_EQ(sb().read("/etc/dhcpd/dhcpd-gbr-gbr.info"), "enable=\"no\"\n");
        // A second run must leave all three files, their owner and their mode as they were.
        const std::string once = snapshot(files);
        ASSERT_EQ(run(UpdateGuestNetBridge), 0);
        EXPECT_EQ(snapshot(files), once);
    }
}

// Each of the three cases returns 0 and creates nothing: no PCI Wi-Fi, a loopback address, and a
// missing netmask. Only the missing netmask is logged.
TEST_F(NetTimeMigration, GuestBridgeOnlyOnPciWifiModelsWithAValidWiredBridge) {
    sb().write(std::string(kIfcfg) + "ifcfg-lbr0", "IPADDR=192.168.1.1\nNETMASK=255.255.255.0\n");
    sb().write("/etc.defaults/kestinfo.conf", "support_pci_wifi=\"no\"\n");
    EXPECT_EQ(run(UpdateGuestNetBridge), 0);
    sb().write("/etc.defaults/kestinfo.conf", "support_pci_wifi=\"yes\"\n");
    sb().write(std::string(kIfcfg) + "ifcfg-lbr0", "IPADDR=127.0.0.1\nNETMASK=255.255.255.0\n");
    EXPECT_EQ(run(UpdateGuestNetBridge), 0);
    sb().write(std::string(kIfcfg) + "ifcfg-lbr0", "IPADDR=192.168.1.1\n");
    EXPECT_EQ(run(UpdateGuestNetBridge), 0);
    EXPECT_FALSE(sb().exists(std::string(kIfcfg) + "ifcfg-gbr"));
    EXPECT_FALSE(sb().exists("/etc/dhcpd/dhcpd-gbr-gbr.info"));
    EXPECT_EQ(logs(), Lines{"updater_lib:N Failed to get key NETMASK from file "
                            "/etc/sysconfig/network-scripts/ifcfg-lbr0."});
}

TEST_F(NetTimeMigration, NtpConfEndsWithOnePreferredServer) {
    struct Case {
        const char *what, *conf, *want;
    };
    const Case cases[] = {
        {"a preferred server",
         "logfile /var/log/ntp.log\nserver a\nserver b prefer\nfudge 127.127.1.0 stratum 10\n"
         "driftfile /etc/ntp.drift\nrestrict default nomodify\nincludefile /etc/ntp.conf.pool\n",
         "restrict default nomodify\nserver b prefer\n"},
        {"servers, none preferred", "server a\nserver b\nrestrict default\n", "restrict default\nserver a prefer\n"},
        {"no server", "restrict default\n", "restrict default\nserver 127.127.1.0 prefer\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        sb().write(kNtp, c.conf);
        sb().write("/etc/ntp.conf.pool", "server pool.example\n");
        // The ntpdate line in the crontab is expected to be dropped, leaving only the SHELL line.
        sb().write("/etc/crontab", "SHELL=/bin/sh\n0\t3\t*\t*\t*\troot\t/usr/sbin/ntpdate -b pool\n", 0644);
        ASSERT_EQ(run(UpdateNtpConf), 0);
        EXPECT_EQ(sb().read(kNtp), c.want);
        // The included pool file is deleted, not merged into ntp.conf.
        EXPECT_FALSE(sb().exists("/etc/ntp.conf.pool"));
        EXPECT_EQ(sb().read("/etc/crontab"), "SHELL=/bin/sh\n");
        // A second run over the rewritten file yields it unchanged.
        ASSERT_EQ(run(UpdateNtpConf), 0);
        EXPECT_EQ(sb().read(kNtp), c.want);
    }
    // None of the three cases logs a line.
    EXPECT_EQ(logs(), Lines{});
}

TEST_F(NetTimeMigration, DomainDnsBecomesTheNameServerAndGoes) {
    sb().mkdir("/var/run");
    sb().standin("/usr/kest/etc/rc.d/S13kestrelayd.sh");
    kest::appliance::StandIn ps;
    ps.out = "  PID TTY      STAT   TIME COMMAND\n    1 ?        S      0:00 init\n";
    sb().standin("/bin/ps", ps);
    sb().write("/etc/resolv.conf", "nameserver\t198.51.100.1\n");
    sb().write("/etc/kestinfo.conf", "dns_mode=\"auto\"\ndomain_dns=\"192.0.2.53\"\nhostname=\"nas\"\n");
    EXPECT_EQ(run(UpdateDomainDns), 0);
    // The resolv.conf name server is replaced by domain_dns, and the tab separator is kept.
    EXPECT_EQ(sb().read("/etc/resolv.conf"), "nameserver\t192.0.2.53\n");
    // domain_dns is removed and dns_mode becomes static; the other keys stay.
    EXPECT_EQ(sb().read("/etc/kestinfo.conf"), "dns_mode=\"static\"\nhostname=\"nas\"\n");
    // With domain_dns gone, a second run leaves kestinfo.conf as it is.
    EXPECT_EQ(run(UpdateDomainDns), 0);
    EXPECT_EQ(sb().read("/etc/kestinfo.conf"), "dns_mode=\"static\"\nhostname=\"nas\"\n");
    // A value that is no address fails, and goes all the same.
    sb().write("/etc/kestinfo.conf", "domain_dns=\"ns.example\"\n");
    EXPECT_EQ(run(UpdateDomainDns), -1);
    EXPECT_EQ(sb().read("/etc/kestinfo.conf"), "");
    // The refused value never reaches resolv.conf, which keeps the address from the first run.
    EXPECT_EQ(sb().read("/etc/resolv.conf"), "nameserver\t192.0.2.53\n");
}

TEST_F(NetTimeMigration, DdnsHeartbeatIsTurnedOnForKestravaOnly) {
    sb().write("/etc/kestinfo.conf", "unique=\"kest_x86\"\n");
    const std::string other = "\n[DynDNS]\n\tservice=true\n\tprovider=DynDNS\n\thostname=b.example\n\tusername=u\n"
                              "\tpasswd=p\n\tnet=LAN\n\tenable_heartbeat=no\n";
    // Mode 0600 is written with the file; the final comparison shows that the rewrite leaves the
    // rest of the text as it was.
    sb().write("/etc/ddns.conf", other, 0600);
    // Without a Kestrava section, the file stays byte for byte and nothing is logged.
    EXPECT_EQ(run(UpdateDDNSConf), 0);
    EXPECT_EQ(sb().read("/etc/ddns.conf"), other);
    EXPECT_EQ(logs(), Lines{});
    sb().write("/etc/ddns.conf",
               other + "\n[Kestrava]\n\tservice=true\n\tprovider=Kestrava\n\thostname=a.example\n\tusername=u\n"
                       "\tpasswd=p\n\tnet=LAN\n\tenable_heartbeat=no\n",
               0600);
    EXPECT_EQ(run(UpdateDDNSConf), 0);
    const std::string conf = sb().read("/etc/ddns.conf");
    EXPECT_NE(conf.find("[Kestrava]"), std::string::npos);
    // Offset 1 means the DynDNS section still opens the file, right after the leading newline, and
    // is unchanged.
    EXPECT_EQ(conf.find("[DynDNS]\n\tservice=true\n\tprovider=DynDNS\n\thostname=b.example\n\tusername=u\n"
                        "\tpasswd=p\n\tnet=LAN\n\tenable_heartbeat=no\n"),
              1u)
        << conf;
    const std::size_t kestrava = conf.find("[Kestrava]");
    // The search starts at the Kestrava header, so the yes must lie in that section and not in
    // DynDNS.
    EXPECT_NE(conf.find("enable_heartbeat=yes", kestrava), std::string::npos) << conf;
    Lines mine;
    // Lines from other modules are dropped; only this library's own success line is checked. That
    // line ends with a newline.
    for (const std::string &l : logs())
        if (l.starts_with("updater_lib:")) mine.push_back(l);
    EXPECT_EQ(mine, Lines{"updater_lib:N UpdateDDNSConf for Kestrava Success\n"});
    // A second run leaves the file as the first run left it.
    EXPECT_EQ(run(UpdateDDNSConf), 0);
    EXPECT_EQ(sb().read("/etc/ddns.conf"), conf);
}

TEST_F(NetTimeMigration, TimeZoneIsSetAgainAndTheKernelToldThroughItsRecord) {
    std::ifstream in("/usr/share/zoneinfo/Asia/Kolkata", std::ios::binary);
    const std::string zone((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A TZif header alone is 44 bytes, so anything shorter means the host's zone file is missing
    // or truncated.
    ASSERT_GT(zone.size(), 44u) << "tzdata missing on the host";
    std::string body = zone.substr(0, zone.size() - 1);
    sb().write("/usr/share/zoneinfo/Timezone/Asia/Kolkata", zone);
    // The file ends with a newline-enclosed POSIX TZ string. Dropping the final newline and taking
    // the text after the last remaining newline yields that string, which tzlist maps to the zone
    // name.
    sb().write("/usr/share/zoneinfo/Timezone/tzlist", "Asia/Kolkata=" + body.substr(body.rfind('\n') + 1) + "\n");
    sb().write("/etc/kestinfo.conf", "timezone=\"Asia/Kolkata\"\n");
    sb().mkdir("/etc/sysconfig");
    sb().write("/etc/sysconfig/clock", "ZONE=\"Asia/Kolkata\"\nUTC=true\n");
    ASSERT_EQ(run(UpdateTimeZone), 0);
    EXPECT_EQ(sb().read("/etc/localtime"), zone);
    // Asia/Kolkata is UTC+5:30, which is 330 minutes east. Written as minutes west, that is -330.
    EXPECT_EQ(sb().read("/run/kest-kernel-zone"), "-330\n");
    const std::vector<std::string> files = {"/etc/localtime", "/etc/TZ", "/etc/sysconfig/clock", "/etc/kestinfo.conf"};
    const std::string once = snapshot(files);
    bool logged = false;
    // The search covers all log texts, not only the lines since the last logs() call.
    for (const std::string &l : sb().log_texts()) logged = logged || l == "update zoneinfo: Asia/Kolkata";
    EXPECT_TRUE(logged);
    ASSERT_EQ(run(UpdateTimeZone), 0);
    EXPECT_EQ(snapshot(files), once);
    // Without a timezone key, the migration fails with -1 and logs why.
    sb().write("/etc/kestinfo.conf", "hostname=\"nas\"\n");
    EXPECT_EQ(run(UpdateTimeZone), -1);
    EXPECT_EQ(logs().back(), "updater_lib:N get timezone failed");
}
