// The port-conflict check, one check flag at a time: the router's rules,
// the firewall's services, the configured ports and the ports in use.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "kestcore.h"
#include "kestservice.h"
#include "sandbox_fixture.hpp"
#include "service/port_range_internal.h"

namespace {

using Lines = std::vector<std::string>;

// The ports the look-up reports in use, per protocol (1 tcp, 2 udp).
std::vector<int> g_tcp, g_udp;
// Each call to the fake look-up, as "protocol:low-high", in call order.
std::vector<std::string> g_lookups;

// Installed in place of KESTNetGetPortUsedInRange_fn. It reports the ports of g_tcp (protocol 1)
// or g_udp that fall in [low, high]. On entry *pCount is the buffer's capacity; on return it is
// the number stored.
int fake_in_use(int *ports, int *pCount, int low, int high, int protocol) noexcept {
    g_lookups.push_back(std::to_string(protocol) + ":" + std::to_string(low) + "-" + std::to_string(high));
    int n = 0;
    for (int p : protocol == 1 ? g_tcp : g_udp)
        if (p >= low && p <= high && n < *pCount) ports[n++] = p;
    *pCount = n;
    return 0;
}

// rc starts at -99 so a parse failure cannot pass for a real result. code is KLIBCErrorGet() after
// the call. conflicts and lookups are space-separated.
struct Outcome {
    int rc = -99;
    unsigned code = 0;
    std::string conflicts;  // "a" or "a:b", list order
    bool unchanged = false; // the caller's texts
    std::string lookups;
};

class PortConflictSandbox : public kest::appliance::SandboxTest {
protected:
    // Both kestinfo files start empty, so the configured-port check finds no keys unless a test
    // writes them.
    void prepare_sandbox() override {
        sb().write("/etc/kestinfo.conf", "");
        sb().write("/etc.defaults/kestinfo.conf", "");
    }

    // Runs the check in a sandbox child. The child prints "CODE|conflicts|same|lookups", and the
    // parent parses that back into an Outcome. Pass lookup=false to keep the module's own look-up.
    Outcome check(const std::string &skipped, const std::string &ports, const std::string &protos, int flags,
                  bool lookup = true) {
        auto r = sb().call([&] {
            if (lookup) kest::sdk::service::KESTNetGetPortUsedInRange_fn = fake_in_use;
            // The function takes mutable char pointers, so the texts are copied into
            // NUL-terminated buffers. Comparing these buffers afterwards shows whether the call
            // changed them.
            std::vector<char> s(skipped.begin(), skipped.end()), p(ports.begin(), ports.end()),
                pr(protos.begin(), protos.end());
            s.push_back('\0');
            p.push_back('\0');
            pr.push_back('\0');
            KEST_SERVICE_CONF_PORT *list = nullptr;
            // Cleared so the printed code belongs to this call alone.
            KLIBCErrorSet(0);
            const int rc = KESTServiceIsPortConflict(s.data(), p.data(), pr.data(), flags, &list);
            std::printf("%X|", static_cast<unsigned>(KLIBCErrorGet()));
            for (const KEST_SERVICE_CONF_PORT *c = list; c; c = c->next) {
                // Every conflict element is expected to carry direction 0 and protocol 3. Ranges
                // print as "from:to"; single ports print "from", with a "!" if to is non-zero.
                if (c->direction != 0 || c->protocol != 3) std::printf("bad element ");
                if (c->is_range)
                    std::printf("%d:%d ", c->from, c->to);
                else
                    std::printf("%d%s ", c->from, c->to ? "!" : "");
            }
            const bool same = skipped == s.data() && ports == p.data() && protos == pr.data();
            std::printf("|%d|", same ? 1 : 0);
            for (const std::string &l : g_lookups) std::printf("%s ", l.c_str());
            std::fflush(stdout);
            KESTServiceConfPortListFree(list);
            return rc;
        });
        EXPECT_TRUE(r.exited) << r.err;
        Outcome o;
        o.rc = r.value;
        std::smatch m;
        // Hex code, conflict list, 0 or 1 for unchanged, lookups. Conflicts and lookups may be
        // empty.
        std::regex shape("([0-9A-F]+)\\|(.*)\\|([01])\\|(.*)");
        if (!std::regex_match(r.out, m, shape)) {
            ADD_FAILURE() << r.out;
            return o;
        }
        o.code = static_cast<unsigned>(std::stoul(m[1], nullptr, 16));
        o.conflicts = m[2];
        // Drops the blank that the last printf left after the final entry.
        if (!o.conflicts.empty()) o.conflicts.pop_back();
        o.unchanged = m[3] == "1";
        o.lookups = m[4];
        if (!o.lookups.empty()) o.lookups.pop_back();
        return o;
    }

    // Syslog texts after the last call; seen_ advances, so each call sees only new lines.
    Lines logs() { return kest::appliance::log_texts_since(sb(), seen_); }

private:
    std::size_t seen_ = 0;
};

constexpr char kRules[] = "/etc/portforward/rule.conf";

// Flag 0x2 compares the ports with the s_port and r_port of each rule.conf section whose
// service_id is not skipped. A rule with no service_id is never skipped.
TEST_F(PortConflictSandbox, RouterRules) {
    // No rule file: nothing to collide with.
    Outcome o = check("svc", "3250", "tcp", 0x2);
    EXPECT_EQ(o.rc, 0);
    sb().write(kRules,
               "[1]\nservice_id=\"svc\"\nprotocol name=\"tcp\"\ns_port=\"3250\"\nr_port=\"3250\"\n"
               "[2]\nservice_id=\"other\"\nprotocol name=\"udp\"\ns_port=\"3240-3259\"\nr_port=\"100,200-210\"\n"
               "[3]\nprotocol name=\"tcp\"\ns_port=\"7000\"\nr_port=\"65535\"\n");
    struct Case {
        const char *skipped, *ports;
        int rc;
        const char *conflicts;
    } cases[] = {
        // Protocols are not compared; ranges in either order.
        {"svc", "3250", 1, "3250"},
        {"svc", "3255:3265,50", 1, "3255:3259"},
        {"svc", "205:100", 1, "200:205 100"},
        {"svc", "100", 1, "100"},
        {"svc other", "3250", 0, ""},
        {"svc,other", "7000,65535", 1, "65535 7000"},
        {"svc,other", "7001:65534", 0, ""},
        {"nobody", "3250", 1, "3250 3250 3250"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.skipped) + " / " + c.ports);
        o = check(c.skipped, c.ports, "tcp", 0x2);
        EXPECT_EQ(o.rc, c.rc);
        EXPECT_EQ(o.conflicts, c.conflicts);
        EXPECT_TRUE(o.unchanged);
    }
    // The ports text must be ports.
    for (const char *bad : {":80", "80:", "70000", "8o"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(check("svc", bad, "tcp", 0x2).rc, -1);
    }
    // A skipped rule is not read further; any other needs all its keys.
    sb().write(kRules, "[1]\nservice_id=\"svc\"\n[2]\nprotocol name=\"tcp\"\ns_port=\"1\"\n");
    EXPECT_EQ(check("svc", "9", "tcp", 0x2).rc, -1);
    EXPECT_EQ(logs().back(), "service_is_port_conflict:N No [r_port] in section(2) of /etc/portforward/rule.conf[0x2000 service_is_port_conflict:N]");
    // Section 1 holds no keys and cannot be read, which fails the call before section 2.
    sb().write(kRules, "[1]\n[2]\nx=1\n");
    EXPECT_EQ(check("svc", "9", "tcp", 0x2).rc, -1);
    EXPECT_EQ(logs().back(), "service_is_port_conflict:N Section not found or failed to get section(1) from /etc/portforward/rule.conf");
}

// Flag 0x4 compares the ports with dst.ports of each section in the services .sc files. Here the
// protocols do count: 40000:40010 is udp only. The protocol text is case-insensitive and
// blank-trimmed, and an empty text means both. A hit in both protocols is reported once per
// protocol.
TEST_F(PortConflictSandbox, FirewallServicesByProtocol) {
    sb().write("/usr/kest/etc/services.d/app.sc",
               "[appu]\ntitle=\"u\"\ndesc=\"u\"\ndst.ports=\"40000:40010/udp\"\n"
               "[appt]\ntitle=\"t\"\ndesc=\"t\"\ndst.ports=\"40005,41000/tcp\"\n");
    struct Case {
        const char *skipped, *ports, *protos;
        int rc;
        const char *conflicts;
    } cases[] = {
        {"x", "40005", "udp", 1, "40005"},
        {"x", "40005", "tcp", 1, "40005"},
        {"x", "40005", "tcp,udp", 1, "40005 40005"},
        {"x", "40005", " TCP , udp ", 1, "40005 40005"},
        {"x", "40005", "", 1, "40005 40005"},
        {"appt", "40005", "tcp", 0, ""},
        {"appu,appt", "40005,41000", "tcp,udp", 0, ""},
        {"x", "40011:40999", "tcp,udp", 0, ""},
        // The built-in list: telnet on 23/tcp only.
        {"x", "23", "udp", 0, ""},
        {"x", "23", "tcp", 1, "23"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.skipped) + " / " + c.ports + " / " + c.protos);
        const Outcome o = check(c.skipped, c.ports, c.protos, 0x4);
        EXPECT_EQ(o.rc, c.rc);
        EXPECT_EQ(o.conflicts, c.conflicts);
        EXPECT_TRUE(o.unchanged);
    }
}

// Flag 0x8 compares the ports with those configured in /etc/kestinfo.conf. A skipped name strikes
// only its own keys: "ftp" strikes ftpport, "http" and "http_extra" strike httpport, "dms" strikes
// admin_port 5001 but not 5002. Adjacent hits merge, so 5001 and 5002 show as 5001:5002. Against
// the passive range 50000-50100, "49990:50005,50100:50200" yields 50000:50005 and 50100.
TEST_F(PortConflictSandbox, ConfiguredPorts) {
    struct Case {
        const char *info;
        const char *skipped, *ports;
        int rc;
        const char *conflicts;
    } cases[] = {
        {"ftpport=\"2121\"\n", "x", "2121", 1, "2121"},
        {"ftpport=\"2121\"\n", "ftp", "2121", 0, ""},
        // Without ftphighport the passive range adds nothing.
        {"ftplowport=\"50000\"\n", "x", "50000", 0, ""},
        {"ftplowport=\"50000\"\nftphighport=\"50100\"\n", "x", "49990:50005,50100:50200", 1, "50000:50005 50100"},
        {"httpport=\"5000\"\n", "x", "5000", 1, "5000"},
        {"httpport=\"5000\"\n", "http", "5000", 0, ""},
        {"httpport=\"5000\"\n", "http_extra", "5000", 0, ""},
        {"admin_port=\"5001\"\nsecure_admin_port=\"5002\"\nWebDavPort=\"5005\"\nsecure_WebDavPort=\"5006\"\n"
         "syslogport=\"514\"\n",
         "x", "1:65535", 1, "514 5001:5002 5005:5006"},
        {"admin_port=\"5001\"\nsecure_admin_port=\"5002\"\n", "dms", "5001:5002", 1, "5002"},
        // An imported range in either order.
        {"httpport=\"8005\"\n", "x", "8010:8000", 1, "8005"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.info) + c.ports);
        sb().write("/etc/kestinfo.conf", c.info);
        const Outcome o = check(c.skipped, c.ports, "tcp", 0x8);
        EXPECT_EQ(o.rc, c.rc);
        EXPECT_EQ(o.conflicts, c.conflicts);
    }
    // With ftplowport absent but ftphighport present, and a value that is
    // no port, the check fails.
    for (const char *info : {"ftphighport=\"50100\"\n", "httpport=\"http\"\n", "ftpport=\"70000\"\n"}) {
        SCOPED_TRACE(info);
        sb().write("/etc/kestinfo.conf", info);
        EXPECT_EQ(check("x", "80", "tcp", 0x8).rc, -1);
        const Lines got = logs();
        ASSERT_GE(got.size(), 2u);
        EXPECT_EQ(got.back(), "service_is_port_conflict:N Failed to GetAllNonSkipServicePort()");
    }
    // The configured ports join what the earlier checks found, in order.
    sb().write("/etc/kestinfo.conf", "httpport=\"5000\"\n");
    sb().write(kRules, "[1]\nprotocol name=\"tcp\"\ns_port=\"6000\"\nr_port=\"5001\"\n");
    Outcome o = check("x", "6000,5000,5001", "tcp", 0x2);
    EXPECT_EQ(o.conflicts, "5001 6000");
    o = check("x", "6000,5000,5001", "tcp", 0xa);
    EXPECT_EQ(o.rc, 1);
    EXPECT_EQ(o.conflicts, "5000:5001 6000");
}

// Flag 0x10 asks the look-up, here the fake, which ports are in use. A reversed range such as
// "8100:8000" is accepted.
TEST_F(PortConflictSandbox, PortsInUse) {
    g_tcp = {80, 8080, 9000};
    g_udp = {69, 8080};
    struct Case {
        const char *skipped, *ports, *protos;
        int rc;
        const char *conflicts;
    } cases[] = {
        {"x", "8000:8100", "tcp", 1, "8080"},
        {"x", "8100:8000", "udp", 1, "8080"},
        {"x", "69,70", "tcp", 0, ""},
        {"x", "69,70", "udp", 1, "69"},
        {"x", "9001:9100", "tcp,udp", 0, ""},
        // A skipped service's own ports in the firewall list are struck:
        // telnet holds 23/tcp, http the web server's port 80.
        {"http", "80", "tcp", 0, ""},
        {"x", "80", "tcp", 1, "80"},
    };
    sb().write("/etc/kestinfo.conf", "httpport=\"80\"\n");
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.skipped) + " / " + c.ports + " / " + c.protos);
        const Outcome o = check(c.skipped, c.ports, c.protos, 0x10);
        EXPECT_EQ(o.rc, c.rc);
        EXPECT_EQ(o.conflicts, c.conflicts);
        EXPECT_TRUE(o.unchanged);
    }
    // The look-up is asked for each entry, tcp first.
    EXPECT_EQ(check("x", "9001:9100,7", "udp,tcp", 0x10).lookups, "1:9001-9100 2:9001-9100 1:7-7 2:7-7");

    // A user virtual host on 81: struck for the web server itself, a
    // conflict for anyone else, listening or not.
    sb().write("/usr/kest/etc/httpd-vhost.conf-user", "Listen 81\nListen 82\n");
    g_tcp = {81};
    EXPECT_EQ(check("http", "81", "tcp", 0x10).rc, 0);
    EXPECT_EQ(check("http_extra", "81", "tcp", 0x10).rc, 0);
    Outcome o = check("https", "81", "tcp", 0x10);
    EXPECT_EQ(o.rc, 1);
    EXPECT_EQ(o.conflicts, "81");
    o = check("svc", "81:90", "tcp", 0x10);
    EXPECT_EQ(o.rc, 1);
    EXPECT_EQ(o.conflicts, "81:82");

    // maxvhost bounds the Listen lines read.
    struct Limit {
        const char *info;
        int rc;
        unsigned code;
    } limits[] = {
        {"maxvhost=\"2\"\n", 0, 0},
        {"maxvhost=\"1\"\n", -1, 0x2A00},
        {"maxvhost=\"0\"\n", -1, 0x0D00},
        {"maxvhost=\"101\"\n", -1, 0x0D00},
        {"maxvhost=\"\"\n", -1, 0x0D00},
        {"maxvhost=\"100\"\n", 0, 0},
    };
    for (const Limit &l : limits) {
        SCOPED_TRACE(l.info);
        sb().write("/etc/kestinfo.conf", l.info);
        o = check("http", "81", "tcp", 0x10);
        EXPECT_EQ(o.rc, l.rc);
        if (l.rc < 0) {
            EXPECT_EQ(o.code, l.code);
        }
    }
    sb().write("/etc/kestinfo.conf", "maxvhost=\"0\"\n");
    // Discards earlier log lines so the next comparison sees only this call's.
    logs();
    check("http", "81", "tcp", 0x10);
    EXPECT_EQ(logs(), Lines{"service_is_port_conflict:N wrong max vhost num: 0"});
    sb().write("/etc/kestinfo.conf", "maxvhost=\"1\"\n");
    check("http", "81", "tcp", 0x10);
    EXPECT_EQ(logs().back(), "service_is_port_conflict:N KESTVHostPortGet() failed!! file[/usr/kest/etc/httpd-vhost.conf-user]");

    // The entry "0" names no port.
    sb().write("/etc/kestinfo.conf", "");
    o = check("x", "0", "tcp", 0x10);
    EXPECT_EQ(o.rc, -1);
    EXPECT_EQ(o.code, 0x0D00u);
}

// The machine's own sockets, read by the network module, in a network
// namespace that holds only the test's: a TCP listener and a bound UDP
// socket are in use, the same ports of the other protocol are not.
class PortConflictNetworkSandbox : public PortConflictSandbox {
protected:
    // The child gets a network namespace of its own, so only the sockets opened below are in use.
    kest::appliance::SandboxOptions sandbox_options() const override {
        kest::appliance::SandboxOptions o;
        o.own_network = true;
        return o;
    }
};

// check() is not used here, so the look-up pointer is not replaced and the module's own look-up
// reads the namespace's sockets. Each failing step returns its own number.
TEST_F(PortConflictNetworkSandbox, PortsInUseAreTheMachinesOwn) {
    auto r = sb().call([] {
        // Binds a loopback socket and, for TCP, listens on it. The fd is never closed, so the port
        // stays in use for the checks that follow; -1 marks any failure.
        auto bound = [](int type, int port) {
            const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            a.sin_port = htons(static_cast<uint16_t>(port));
            if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) return -1;
            return type == SOCK_STREAM && ::listen(fd, 4) != 0 ? -1 : fd;
        };
        if (bound(SOCK_STREAM, 8080) < 0 || bound(SOCK_DGRAM, 6969) < 0) return 10;
        auto conflict = [](const char *ports, const char *protos) {
            std::string p(ports), pr(protos), s("x");
            KEST_SERVICE_CONF_PORT *list = nullptr;
            const int rc = KESTServiceIsPortConflict(s.data(), p.data(), pr.data(), 0x10, &list);
            const int first = list ? list->from : -1;
            KESTServiceConfPortListFree(list);
            // On a conflict, returns the first element's port; otherwise returns rc.
            return rc == 1 ? first : rc;
        };
        if (conflict("8000:8100", "tcp") != 8080) return 1;
        if (conflict("8000:8100", "udp") != 0) return 2;
        if (conflict("6969", "udp") != 6969) return 3;
        if (conflict("6969", "tcp") != 0) return 4;
        return 0;
    });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.value, 0);
}

// An unknown protocol, a protocol text with no names, flags 0 and flags 32 are all refused with -1
// and 0x0D00, leaving the texts as given.
TEST_F(PortConflictSandbox, BadArgumentsAndTheCallersTexts) {
    struct Case {
        const char *protos;
        int flags;
    } cases[] = {{"sctp", 0x8}, {"tcp,icmp", 0x8}, {" , ", 0x8}, {"tcp", 0}, {"tcp", 32}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.protos) + " " + std::to_string(c.flags));
        const Outcome o = check("x", "80", c.protos, c.flags);
        EXPECT_EQ(o.rc, -1);
        EXPECT_EQ(o.code, 0x0D00u);
        EXPECT_TRUE(o.unchanged);
    }
    auto nulls = sb().call([] {
        KEST_SERVICE_CONF_PORT *list = nullptr;
        const bool refused = KESTServiceIsPortConflict(nullptr, "80", "tcp", 8, &list) == -1 &&
                             KESTServiceIsPortConflict("x", nullptr, "tcp", 8, &list) == -1 &&
                             KESTServiceIsPortConflict("x", "80", nullptr, 8, &list) == -1 &&
                             KESTServiceIsPortConflict("x", "80", "tcp", 8, nullptr) == -1;
        // Every null argument is refused, the error is 0x0D00 and no list is handed back.
        return refused && KLIBCErrorGet() == 0x0D00 && !list ? 0 : 1;
    });
    EXPECT_EQ(nulls.value, 0);
    // Flag 0x1 alone checks nothing.
    sb().write("/etc/kestinfo.conf", "ftpport=\"21\"\n");
    // ftpport 21 would collide under 0x8, so rc 0 shows that flag 0x1 alone checks nothing.
    EXPECT_EQ(check("x", "21", "tcp", 0x1).rc, 0);
    // "tcp,udp" stays as given.
    const Outcome o = check("a, b", "21 ,22", "Tcp,UDP", 0x1f);
    EXPECT_TRUE(o.unchanged);
}

}  // namespace
