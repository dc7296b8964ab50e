// An interface's bridge and address file, and the DHCP server's files of an
// interface, checked by Debian's dnsmasq; hostile names and values change no
// file.
#include <algorithm>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "kestcore.h"
#include "kestnet.h"
#include "killpoint.hpp"
#include "sandbox_fixture.hpp"

using kest::appliance::RunResult;
using kest::appliance::SandboxTest;

namespace {

// The ifcfg file that every bridge test writes and reads back. Its ".saved" sibling is checked as
// the copy the call keeps of a file that already existed.
constexpr char kIfcfg[] = "/etc/sysconfig/network-scripts/ifcfg-eth0";

// Builds a zeroed bridge config. snprintf cuts device and peer to their field sizes and always
// ends them with a NUL, so any string is a well-formed input here.
KEST_NET_BRIDGE_CONF bridge(int role, const char *device, const char *peer) {
    KEST_NET_BRIDGE_CONF b{};
    b.role = role;
    std::snprintf(b.device, sizeof b.device, "%s", device);
    std::snprintf(b.peer, sizeof b.peer, "%s", peer);
    return b;
}

// Sets onboot to 1 in every address it builds. That is why each expected file that takes an
// address has ONBOOT=yes, even where the old file said no.
KEST_NET_IP_CONF address(int is_static, const char *ip, const char *mask) {
    KEST_NET_IP_CONF a{};
    a.static_ip = is_static;
    a.onboot = 1;
    std::snprintf(a.ip, sizeof a.ip, "%s", ip);
    std::snprintf(a.netmask, sizeof a.netmask, "%s", mask);
    return a;
}

// Splits text at newlines and sorts the lines, so a file whose key order the code under test
// chooses can still be compared exactly. A trailing newline adds no empty line, because getline
// fails at end of input.
std::vector<std::string> sorted_lines(const std::string &text) {
    std::vector<std::string> v;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) v.push_back(l);
    std::sort(v.begin(), v.end());
    return v;
}

// Builds a DHCP config for interface eth1 and tag lan; the file names the tests expect carry both.
// An empty domain or dns2 is passed through as is, and the second case below shows it drops the
// domain-search line or the second DNS server.
KEST_DHCP_SERVER_CONF dhcp(const char *domain, const char *dns2) {
    KEST_DHCP_SERVER_CONF c{};
    // The lease time of 86400 seconds appears as the last field of each expected dhcp-range line.
    c.lease_time = 86400;
    std::snprintf(c.range_start, sizeof c.range_start, "192.168.50.100");
    std::snprintf(c.range_end, sizeof c.range_end, "192.168.50.200");
    std::snprintf(c.interface, sizeof c.interface, "eth1");
    std::snprintf(c.domain, sizeof c.domain, "%s", domain);
    std::snprintf(c.dns1, sizeof c.dns1, "192.168.50.1");
    std::snprintf(c.dns2, sizeof c.dns2, "%s", dns2);
    std::snprintf(c.netmask, sizeof c.netmask, "255.255.255.0");
    std::snprintf(c.router, sizeof c.router, "192.168.50.1");
    std::snprintf(c.tag, sizeof c.tag, "lan");
    return c;
}

}  // namespace

class NetIfcfgSandbox : public SandboxTest {};

// Roles as seen in the expected files: role 1 drops TYPE, PRIMARY, BRIDGE and LOCAL_LAN. Role 2
// keeps TYPE and puts the peer in PRIMARY, and with a DHCP address it drops IPADDR and NETMASK.
// Role 3 without an address changes only PRIMARY. Role 4 keeps only BRIDGE. MTU is never touched.
TEST_F(NetIfcfgSandbox, EachRoleWritesItsKeysOverAnExistingFile) {
    // Every key already present, so the rewrite keeps the file's order.
    const std::string before =
        "DEVICE=eth0\nTYPE=bridge\nPRIMARY=eth9\nBRIDGE=br9\nLOCAL_LAN=yes\nONBOOT=no\nBOOTPROTO=dhcp\n"
        "IPADDR=10.0.0.1\nNETMASK=255.0.0.0\nMTU=1500\n";
    struct Case {
        int role;
        bool with_ip;
        int is_static;
        const char *want;
    } cases[] = {
        {1, true, 1, "DEVICE=eth0\nONBOOT=yes\nBOOTPROTO=static\nIPADDR=192.0.2.10\nNETMASK=255.255.255.0\nMTU=1500\n"},
        {2, true, 0, "DEVICE=eth0\nTYPE=bridge\nPRIMARY=ovs_eth1\nONBOOT=yes\nBOOTPROTO=dhcp\nMTU=1500\n"},
        {3, false, 0,
         "DEVICE=eth0\nTYPE=bridge\nPRIMARY=ovs_eth1\nLOCAL_LAN=yes\nONBOOT=no\nBOOTPROTO=dhcp\nIPADDR=10.0.0.1\n"
         "NETMASK=255.0.0.0\nMTU=1500\n"},
        {4, true, 1,
         "DEVICE=eth0\nBRIDGE=ovs_eth1\nONBOOT=yes\nBOOTPROTO=static\nIPADDR=192.0.2.10\nNETMASK=255.255.255.0\n"
         "MTU=1500\n"},
    };
    for (const Case &c : cases) {
        // The file is rewritten on each pass, so every case starts from the same text. This is
        // also why ".saved" is compared with before rather than with the previous case's output.
        sb().write(kIfcfg, before);
        RunResult r = sb().call([&c] {
            const KEST_NET_BRIDGE_CONF b = bridge(c.role, "eth0", "ovs_eth1");
            const KEST_NET_IP_CONF a = address(c.is_static, "192.0.2.10", "255.255.255.0");
            // When with_ip is false a null address is passed. Case 3 shows that ONBOOT, BOOTPROTO,
            // IPADDR and NETMASK then keep their old values.
            return KESTNetSetBridgeConfig(c.with_ip ? &a : nullptr, &b);
        });
        // ASSERT stops the test before any file is read if the sandboxed call did not exit
        // normally. r.err then carries its error output.
        ASSERT_TRUE(r.exited) << r.err;
        EXPECT_EQ(r.value, 0) << c.role;
        EXPECT_EQ(sb().read(kIfcfg), c.want) << c.role;
        EXPECT_EQ(sb().read(std::string(kIfcfg) + ".saved"), before) << c.role;
    }
    const auto cp = sb().calls("/bin/cp");
    EXPECT_TRUE(cp.empty());  // the real cp ran, not a stand-in
}

TEST_F(NetIfcfgSandbox, ANewFileHoldsTheSetKeysOnly) {
    // Only the directories exist, so the call has to create ifcfg-eth0 itself. With nothing to
    // copy, no ".saved" file may appear.
    sb().mkdir("/etc/sysconfig");
    sb().mkdir("/etc/sysconfig/network-scripts");
    RunResult r = sb().call([] {
        const KEST_NET_BRIDGE_CONF b = bridge(3, "eth0", "eth1");
        const KEST_NET_IP_CONF a = address(1, "192.0.2.10", "255.255.255.0");
        return KESTNetSetBridgeConfig(&a, &b);
    });
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.value, 0);
    // Role 3 with a static address writes TYPE=bridge, PRIMARY from the peer and LOCAL_LAN=yes,
    // plus the address keys. Sorting both sides makes the key order irrelevant.
    EXPECT_EQ(sorted_lines(sb().read(kIfcfg)),
              (std::vector<std::string>{"BOOTPROTO=static", "DEVICE=eth0", "IPADDR=192.0.2.10", "LOCAL_LAN=yes",
                                        "NETMASK=255.255.255.0", "ONBOOT=yes", "PRIMARY=eth1", "TYPE=bridge"}));
    EXPECT_FALSE(sb().exists(std::string(kIfcfg) + ".saved"));
}

// Each case must be refused with code 0x0D00 and no file changed. The cases are a device with path
// parts, a space, an empty device, a device as long as the field, role 2 without a peer, a newline
// carrying an extra key in the peer or the ip, and role 5.
TEST_F(NetIfcfgSandbox, HostileNamesAndValuesChangeNoFile) {
    sb().write(kIfcfg, "DEVICE=eth0\n");
    // Its content is checked at the end, so any write that reached a ".saved" file under /etc
    // would show.
    sb().write("/etc/passwd.saved", "keep\n");
    struct Case {
        int role;
        const char *device, *peer, *ip;
    } cases[] = {
        {1, "../../../etc/passwd", "", "192.0.2.10"},
        {1, "eth0 -t /", "", "192.0.2.10"},
        {1, "", "", "192.0.2.10"},
        {1, "eth0123456789abc", "", "192.0.2.10"},  // 16 characters
        {2, "eth0", "", "192.0.2.10"},
        {4, "eth0", "br0\nIPADDR=6.6.6.6", "192.0.2.10"},
        {1, "eth0", "", "192.0.2.10\nGATEWAY=6.6.6.6"},
        {5, "eth0", "eth1", "192.0.2.10"},
    };
    for (const Case &c : cases) {
        RunResult r = sb().call([&c] {
            KEST_NET_BRIDGE_CONF b{};
            b.role = c.role;
            // memcpy copies at most sizeof b.device bytes and adds no NUL. A device as long as the
            // field therefore reaches the call unterminated, while shorter names end on the zeroed
            // struct's bytes.
            std::memcpy(b.device, c.device, std::min(std::strlen(c.device), sizeof b.device));
            std::snprintf(b.peer, sizeof b.peer, "%s", c.peer);
            const KEST_NET_IP_CONF a = address(1, c.ip, "255.255.255.0");
            KLIBCErrorSet(0x7F00);  // a stale code the refusal must replace
            // The lambda returns the error code on refusal and 0 on success, so a case that is
            // accepted fails the EXPECT below.
            return KESTNetSetBridgeConfig(&a, &b) == -1 ? KLIBCErrorGet() : 0;
        });
        EXPECT_EQ(r.value, 0x0D00) << c.device << " " << c.peer;
    }
    EXPECT_EQ(sb().read(kIfcfg), "DEVICE=eth0\n");
    EXPECT_FALSE(sb().exists(std::string(kIfcfg) + ".saved"));
    EXPECT_EQ(sb().read("/etc/passwd.saved"), "keep\n");
    // Exactly one of the eight cases writes the wrong-type message.
    EXPECT_EQ(kest::appliance::log_matching(sb(), "Failed to set bridge config with wrong type.").size(), 1u);
    // Null pointers for both configs return -1 and log the parameter message once.
    RunResult null_bridge = sb().call([] { return KESTNetSetBridgeConfig(nullptr, nullptr); });
    EXPECT_EQ(null_bridge.value, -1);
    EXPECT_EQ(kest::appliance::log_matching(sb(), "Wrong Parameter.").size(), 1u);
}

// Here 1 is success, unlike the 0 that KESTNetSetBridgeConfig returns. Running dnsmasq --test on
// each written conf proves the expected text is also syntax dnsmasq accepts. The second case shows
// that an empty domain and dns2 leave out the domain-search line and the second server.
TEST_F(NetIfcfgSandbox, DhcpServerFilesAreWhatDnsmasqAccepts) {
    struct Case {
        const char *domain, *dns2, *want;
    } cases[] = {
        {"home.example", "192.168.50.2",
         "interface=eth1\n"
         "dhcp-range=set:lan,192.168.50.100,192.168.50.200,255.255.255.0,86400\n"
         "dhcp-option=tag:lan,option:router,192.168.50.1\n"
         "dhcp-option=tag:lan,option:domain-search,home.example\n"
         "dhcp-option=tag:lan,option:dns-server,192.168.50.1,192.168.50.2\n"},
        {"", "",
         "interface=eth1\n"
         "dhcp-range=set:lan,192.168.50.100,192.168.50.200,255.255.255.0,86400\n"
         "dhcp-option=tag:lan,option:router,192.168.50.1\n"
         "dhcp-option=tag:lan,option:dns-server,192.168.50.1\n"},
    };
    const std::string conf = "/etc/dhcpd/dhcpd-eth1-lan.conf";
    for (const Case &c : cases) {
        RunResult r = sb().call([&c] {
            const KEST_DHCP_SERVER_CONF d = dhcp(c.domain, c.dns2);
            return KESTNetSetDHCPServerConfigFiles(&d, 1);
        });
        ASSERT_TRUE(r.exited) << r.err;
        EXPECT_EQ(r.value, 1);
        EXPECT_EQ(sb().read("/etc/dhcpd/dhcpd-eth1-lan.info"), "enable=\"yes\"\n");
        EXPECT_EQ(sb().read(conf), c.want);
        auto check = sb().run({"/usr/sbin/dnsmasq", "--test", "-C", conf});
        EXPECT_TRUE(check.exited && check.exit_code == 0) << check.out << check.err;
    }
    // With enable 0 the call still returns 1 and only switches the info file to "no"; the conf is
    // not checked here.
    RunResult off = sb().call([] {
        const KEST_DHCP_SERVER_CONF d = dhcp("", "");
        return KESTNetSetDHCPServerConfigFiles(&d, 0);
    });
    EXPECT_EQ(off.value, 1);
    EXPECT_EQ(sb().read("/etc/dhcpd/dhcpd-eth1-lan.info"), "enable=\"no\"\n");
}

// Each spoiled field must make the call return 0 with code 0x0D00. The fields are a newline or
// carriage return in a value, a tag or interface with path or space characters, and an empty
// interface. Afterwards /etc/dhcpd holds only the original info file, unchanged.
TEST_F(NetIfcfgSandbox, HostileDhcpSettingsChangeNoFile) {
    sb().write("/etc/dhcpd/dhcpd-eth1-lan.info", "enable=\"no\"\n");
    const std::vector<void (*)(KEST_DHCP_SERVER_CONF &)> spoil = {
        [](KEST_DHCP_SERVER_CONF &c) { std::snprintf(c.domain, sizeof c.domain, "x\ndhcp-script=/tmp/evil"); },
        [](KEST_DHCP_SERVER_CONF &c) { std::snprintf(c.dns2, sizeof c.dns2, "1.1.1.1\r"); },
        [](KEST_DHCP_SERVER_CONF &c) { std::snprintf(c.router, sizeof c.router, "1\n"); },
        [](KEST_DHCP_SERVER_CONF &c) { std::snprintf(c.tag, sizeof c.tag, "../../x"); },
        [](KEST_DHCP_SERVER_CONF &c) { std::snprintf(c.tag, sizeof c.tag, "a b"); },
        [](KEST_DHCP_SERVER_CONF &c) { std::snprintf(c.interface, sizeof c.interface, "eth1/.."); },
        [](KEST_DHCP_SERVER_CONF &c) { c.interface[0] = 0; },
    };
    for (std::size_t i = 0; i < spoil.size(); ++i) {
        RunResult r = sb().call([&] {
            KEST_DHCP_SERVER_CONF d = dhcp("", "");
            spoil[i](d);
            // Clearing the code first means that a refusal which sets no code yields 1 and fails.
            KLIBCErrorSet(0);
            return KESTNetSetDHCPServerConfigFiles(&d, 1) == 0 && KLIBCErrorGet() == 0x0D00 ? 0 : 1;
        });
        EXPECT_EQ(r.value, 0) << i;
    }
    EXPECT_EQ(sb().list("/etc/dhcpd"), std::vector<std::string>{"dhcpd-eth1-lan.info"});
    EXPECT_EQ(sb().read("/etc/dhcpd/dhcpd-eth1-lan.info"), "enable=\"no\"\n");
    // A null config also returns 0, and the message is logged just once.
    EXPECT_EQ(sb().call([] { return KESTNetSetDHCPServerConfigFiles(nullptr, 1); }).value, 0);
    EXPECT_EQ(kest::appliance::log_matching(sb(), "Bad parameters.").size(), 1u);
}

// A file that cannot be written fails the call with a code of its own.
TEST_F(NetIfcfgSandbox, ADhcpFileThatCannotBeWrittenSetsACode) {
    // A directory with content inside sits at the info file's path, so no file can replace it. The
    // call must return 0 and replace the stale 0x7F00 with 0x0B00, and the directory must survive.
    sb().mkdir("/etc/dhcpd/dhcpd-eth1-lan.info/held");
    RunResult r = sb().call([] {
        const KEST_DHCP_SERVER_CONF d = dhcp("", "");
        KLIBCErrorSet(0x7F00);
        return KESTNetSetDHCPServerConfigFiles(&d, 0) == 0 ? KLIBCErrorGet() : -1;
    });
    EXPECT_EQ(r.value, 0x0B00) << r.err;
    EXPECT_TRUE(sb().exists("/etc/dhcpd/dhcpd-eth1-lan.info/held"));
}

// Killed before each write, rename and sync of the DHCP server's two files,
// from each start: the switch never reads on with a range the call did not
// leave it with (the old one, while it was off, or none), and the next call
// leaves the new state.
TEST_F(NetIfcfgSandbox, DhcpFilesKilledAtEveryPointNeverServeAStaleRange) {
    const std::string info = "/etc/dhcpd/dhcpd-eth1-lan.info", conf = "/etc/dhcpd/dhcpd-eth1-lan.conf";
    const std::string oldConf = "interface=eth1\ndhcp-range=set:lan,10.0.0.2,10.0.0.9,255.0.0.0,60\n";
    // A clean run first records the conf text this config produces. newConf is the only new range
    // a switched-on state may show later.
    auto r = sb().call([] {
        const KEST_DHCP_SERVER_CONF d = dhcp("", "");
        return KESTNetSetDHCPServerConfigFiles(&d, 1);
    });
    ASSERT_EQ(r.value, 1) << r.err;
    const std::string newConf = sb().read(conf);
    const struct {
        const char *what;
        const char *enabled;  // the switch before; null: no files
        int enable;
    } starts[] = {
        {"off, old range, turned on", "no", 1},
        {"on, old range, given the new", "yes", 1},
        {"no files, turned on", nullptr, 1},
        {"on, turned off", "yes", 0},
    };
    for (const auto &s : starts) {
        SCOPED_TRACE(s.what);
        // Removes both files, then, unless the start has no files, writes the info switch in the
        // given state and the older conf with mode 0644.
        const auto reset = [&] {
            for (const std::string &p : {info, conf})
                if (sb().exists(p)) sb().remove(p);
            if (!s.enabled) return;
            sb().write(info, std::string("enable=\"") + s.enabled + "\"\n", 0644);
            sb().write(conf, oldConf, 0644);
        };
        // Captures enable by value, so the same call can run in the killed child and in the later
        // unarmed run.
        const auto call = [e = s.enable] {
            const KEST_DHCP_SERVER_CONF d = dhcp("", "");
            return KESTNetSetDHCPServerConfigFiles(&d, e);
        };
        // The first lambda arms point k and reports true when the call was killed there. A call
        // that ran to the end must still have returned 1. The second lambda inspects what kill
        // point k left behind.
        const int points = kest::test::each_kill_point(
            [&](int k) {
                reset();
                RunResult run = sb().call([k, call] {
                    kest_killpoint_arm(k);
                    return call();
                });
                if (run.signal == SIGKILL) return true;
                EXPECT_TRUE(run.exited && run.value == 1) << k << " " << run.err;
                return false;
            },
            [&](int k) {
                // A range can be served only while the switch reads "yes". The conf must then
                // exist and be the new text, or the old text only if the switch was already on
                // before the call. While the switch is off, any conf content is allowed.
                const bool on = sb().exists(info) && sb().read(info) == "enable=\"yes\"\n";
                if (on) {
                    ASSERT_TRUE(sb().exists(conf)) << "killed at " << k;
                    const std::string now = sb().read(conf);
                    const bool wasOn = s.enabled && std::string(s.enabled) == "yes";
                    EXPECT_TRUE(now == newConf || (wasOn && now == oldConf)) << "killed at " << k << ": " << now;
                }
                // An unarmed second call must return 1 and leave the switch as requested, and the
                // new conf when turning on.
                EXPECT_EQ(sb().call(call).value, 1) << k;
                EXPECT_EQ(sb().read(info), s.enable ? "enable=\"yes\"\n" : "enable=\"no\"\n") << k;
                if (s.enable) {
                    EXPECT_EQ(sb().read(conf), newConf) << k;
                }
            });
        // More than one kill point must be reached, so the writes, renames and syncs were actually
        // interrupted.
        EXPECT_GT(points, 1);
    }
}
