// Local ports in use and whether a port of a host can be reached, in a
// network namespace of the sandbox's own (its /proc/net lists exactly the
// sockets made here), and the box's LAN port count and wake-on-LAN.
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kestcore.h"
#include "kestnet.h"
#include "sandbox_fixture.hpp"

using kest::appliance::RunResult;
using kest::appliance::SandboxOptions;
using kest::appliance::SandboxTest;
using kest::appliance::StandIn;

class NetPortSandbox : public SandboxTest {
protected:
    // Only these port tests ask for own_network; NetBoxSandbox below keeps the fixture's default
    // options.
    SandboxOptions sandbox_options() const override {
        SandboxOptions o;
        o.own_network = true;
        return o;
    }
};

namespace {

// A socket bound to a port of the loopback address (IPv4 or IPv6), listening
// when it is a stream socket. -1 on failure.
int bound(int family, int type, int port) {
    // SOCK_CLOEXEC keeps these sockets from being inherited by any program that is exec'd from the
    // sandboxed process.
    const int fd = ::socket(family, type | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    int rc;
    if (family == AF_INET) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(port));
        rc = ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    } else {
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        a.sin6_addr = in6addr_loopback;
        a.sin6_port = htons(static_cast<uint16_t>(port));
        rc = ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    }
    // Only stream sockets listen; datagram sockets just stay bound. On success the descriptor is
    // never closed by the tests, so the socket lasts until the sandboxed call exits.
    if (rc != 0 || (type == SOCK_STREAM && ::listen(fd, 8) != 0)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A blocking connect to a loopback listener completes through the listen backlog without any
// accept(), leaving an established pair in the socket tables.
int connected_to(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    return ::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 ? fd : -1;
}

// The ports found, sorted, as text ("rc=<rc> n=<count> p1 p2 ...").
std::string ports_found(int capacity, int low, int high, int protocol) {
    // The buffer has 16 slots, but only capacity is passed in count. count is clamped to 0..16
    // before copying, so a count outside that range cannot read past the buffer.
    int ports[16] = {};
    int count = capacity;
    const int rc = KESTNetGetPortUsedInRange(ports, &count, low, high, protocol);
    std::vector<int> v(ports, ports + std::max(0, std::min(count, 16)));
    std::sort(v.begin(), v.end());
    std::string out = "rc=" + std::to_string(rc) + " n=" + std::to_string(count);
    for (int p : v) out += " " + std::to_string(p);
    return out;
}

// Counts /proc/self/fd entries other than "." and "..". The directory's own descriptor is in every
// count, so the difference between two counts is what the calls in between left open.
int open_fds() {
    int n = 0;
    DIR *d = ::opendir("/proc/self/fd");
    while (dirent *e = ::readdir(d)) n += e->d_name[0] != '.';
    ::closedir(d);
    return n;
}

double seconds_since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

}  // namespace

// Expected results: protocol 1 counts each TCP listener once across IPv4 and IPv6 (4), and the
// connection adds nothing. Ranges are inclusive (40002..40003 gives 2). Protocols 0 and 17 both
// give the two UDP ports. Capacity 0 and a reversed range both give rc 0 with n 0.
TEST_F(NetPortSandbox, PortsInRangeAreCountedOnceUpToTheCapacity) {
    RunResult r = sb().call([] {
        for (int port : {40001, 40002, 40003}) REQUIRE(bound(AF_INET, SOCK_STREAM, port) >= 0);
        REQUIRE(bound(AF_INET6, SOCK_STREAM, 40010) >= 0);
        REQUIRE(bound(AF_INET, SOCK_DGRAM, 40020) >= 0);
        REQUIRE(bound(AF_INET6, SOCK_DGRAM, 40021) >= 0);
        // An established connection shows port 40001 twice more (the
        // accepted end) and an ephemeral port outside the range.
        REQUIRE(connected_to(40001) >= 0);
        std::printf("%s\n", ports_found(10, 40000, 40100, 1).c_str());
        std::printf("%s\n", ports_found(10, 40002, 40003, 1).c_str());
        std::printf("%s\n", ports_found(10, 40000, 40100, 0).c_str());
        std::printf("%s\n", ports_found(10, 40000, 40100, 17).c_str());
        std::printf("%s\n", ports_found(0, 40000, 40100, 1).c_str());
        std::printf("%s\n", ports_found(10, 40100, 40000, 1).c_str());
        // Capacity 2 on the three listeners: two of them.
        int ports[3] = {0, 0, -7};
        int count = 2;
        REQUIRE(KESTNetGetPortUsedInRange(ports, &count, 40001, 40003, 1) == 0);
        REQUIRE(count == 2 && ports[0] != ports[1] && ports[2] == -7);
        REQUIRE(ports[0] >= 40001 && ports[0] <= 40003 && ports[1] >= 40001 && ports[1] <= 40003);
        return 0;
    });
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.value, 0);
    EXPECT_EQ(r.out,
              "rc=0 n=4 40001 40002 40003 40010\n"
              "rc=0 n=2 40002 40003\n"
              "rc=0 n=2 40020 40021\n"
              "rc=0 n=2 40020 40021\n"
              "rc=0 n=0\n"
              "rc=0 n=0\n");
}

// A negative count, a null port array and a null count pointer must each return -1 with code
// 0x0D00.
TEST_F(NetPortSandbox, PortArgumentsAreChecked) {
    RunResult r = sb().call([] {
        int ports[2];
        int count = -1;
        KLIBCErrorSet(0);
        REQUIRE(KESTNetGetPortUsedInRange(ports, &count, 0, 65535, 1) == -1 && KLIBCErrorGet() == 0x0D00);
        count = 2;
        KLIBCErrorSet(0);
        REQUIRE(KESTNetGetPortUsedInRange(nullptr, &count, 0, 65535, 1) == -1 && KLIBCErrorGet() == 0x0D00);
        KLIBCErrorSet(0);
        REQUIRE(KESTNetGetPortUsedInRange(ports, nullptr, 0, 65535, 1) == -1 && KLIBCErrorGet() == 0x0D00);
        return 0;
    });
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.value, 0);
}

TEST_F(NetPortSandbox, ListenerClosedPortAndDroppedSyn) {
    // SYNs to port 40300 are dropped in the sandbox's namespace, so a connect there neither
    // succeeds nor is refused and has to wait out its timeout.
    auto rule = sb().run({"/usr/sbin/iptables", "-A", "INPUT", "-p", "tcp", "--dport", "40300", "--syn", "-j",
                          "DROP"});
    ASSERT_TRUE(rule.exited && rule.exit_code == 0) << rule.err;
    RunResult r = sb().call([] {
        REQUIRE(bound(AF_INET, SOCK_STREAM, 40100) >= 0);
        REQUIRE(bound(AF_INET6, SOCK_STREAM, 40101) >= 0);
        const int before = open_fds();
        auto t = std::chrono::steady_clock::now();
        // The last argument bounds the wait. These three calls with 5 must finish under a second
        // in total, because a listener answers and a closed port is refused. The dropped case with
        // 1 must take between 0.9 and 4 seconds.
        const int listener = KESTNetIsConnected("127.0.0.1", 40100, 5);
        const int v6 = KESTNetIsConnected("::1", 40101, 5);
        const int closed = KESTNetIsConnected("127.0.0.1", 40200, 5);
        const double quick = seconds_since(t);
        t = std::chrono::steady_clock::now();
        const int dropped = KESTNetIsConnected("127.0.0.1", 40300, 1);
        const double waited = seconds_since(t);
        std::printf("%d %d %d %d quick=%d waited=%d fds=%d\n", listener, v6, closed, dropped, quick < 1.0,
                    waited >= 0.9 && waited < 4.0, open_fds() - before);
        return 0;
    });
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.out, "1 1 0 0 quick=1 waited=1 fds=0\n");
}

// A host that is not an address is looked up with nmblookup, with the name as a single argv
// element. The first address it prints cannot be reached, so the second one must be tried. The
// name "-R" is refused before any lookup runs, which is why only three runs are recorded.
TEST_F(NetPortSandbox, NetbiosNameIsLookedUpAsOneArgument) {
    StandIn nmb;
    nmb.out = "querying FILESRV on 192.0.2.255\n"
              "192.0.2.5 FILESRV<00>\n"  // no route here: refused at once
              "127.0.0.1 FILESRV<20>\n";
    // Makes /usr/kest/bin/nmblookup print nmb.out and records each run for sb().calls.
    sb().standin("/usr/kest/bin/nmblookup", nmb);
    RunResult r = sb().call([] {
        REQUIRE(bound(AF_INET, SOCK_STREAM, 40400) >= 0);
        const int before = open_fds();
        const int found = KESTNetIsConnected("FILESRV", 40400, 2);
        const int closed = KESTNetIsConnected("FILESRV", 40401, 2);
        const int hostile = KESTNetIsConnected("x; touch /tmp/owned", 40400, 1);
        const int option = KESTNetIsConnected("-R", 40400, 1);
        std::printf("%d %d %d %d fds=%d\n", found, closed, hostile, option, open_fds() - before);
        return 0;
    });
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.out, "1 0 0 0 fds=0\n");
    const auto calls = sb().calls("/usr/kest/bin/nmblookup");
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].argv, (std::vector<std::string>{"/usr/kest/bin/nmblookup", "FILESRV"}));
    EXPECT_EQ(calls[2].argv, (std::vector<std::string>{"/usr/kest/bin/nmblookup", "x; touch /tmp/owned"}));
    EXPECT_FALSE(sb().exists("/tmp/owned"));
    // None of the calls logs a line containing szHost; the null host below then logs its message
    // once and returns 0.
    EXPECT_EQ(kest::appliance::log_matching(sb(), "szHost").size(), 0u);
    RunResult null_host = sb().call([] { return KESTNetIsConnected(nullptr, 1, 1); });
    EXPECT_EQ(null_host.value, 0);
    EXPECT_EQ(kest::appliance::log_matching(sb(), "bad parameter, szHost is NULL").size(), 1u);
}

// Returns 1 only when fd is in the write set, and a null read set is allowed. A negative fd, or
// one at FD_SETSIZE or above, gives 0 without touching the sets.
TEST_F(NetPortSandbox, ConnectResultNeedsTheSetAndNoPendingError) {
    RunResult r = sb().call([] {
        const int fd = bound(AF_INET, SOCK_STREAM, 40500);
        REQUIRE(fd >= 0);
        fd_set rs, ws;
        FD_ZERO(&rs);
        FD_ZERO(&ws);
        REQUIRE(KESTNetConnectResultGet(fd, &rs, &ws) == 0);
        FD_SET(fd, &ws);
        REQUIRE(KESTNetConnectResultGet(fd, &rs, &ws) == 1);
        REQUIRE(KESTNetConnectResultGet(fd, nullptr, &ws) == 1);
        REQUIRE(KESTNetConnectResultGet(-1, &rs, &ws) == 0);
        REQUIRE(KESTNetConnectResultGet(FD_SETSIZE + 5, &rs, &ws) == 0);
        return 0;
    });
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.value, 0);
}

class NetBoxSandbox : public SandboxTest {};

TEST_F(NetBoxSandbox, LanPortCount) {
    // Each count runs in a fresh sandboxed call, so it reflects the files written just before it.
    auto count = [this] { return sb().call([] { return KESTNetLanPortCountGet(); }).value; };
    EXPECT_EQ(count(), 1);  // neither the kernel's number nor the model's
    sb().write("/etc.defaults/kestinfo.conf", "maxlanport=\"2\"\n");
    EXPECT_EQ(count(), 2);
    // A kernel file with "0" or text that is not a number falls back to the model's maxlanport of
    // 2, while "4" overrides it.
    sb().kernel_file("kest_internal_netif_num", "0\n");
    EXPECT_EQ(count(), 2);
    sb().kernel_file("kest_internal_netif_num", "junk\n");
    EXPECT_EQ(count(), 2);
    sb().kernel_file("kest_internal_netif_num", "4\n");
    EXPECT_EQ(count(), 4);
}

// Expects 1 only when the defaults say support_wol="yes" and the settings give eth0 an option
// other than "d". Another interface's option, "no", or no support_wol at all gives 0.
TEST_F(NetBoxSandbox, WakeOnLanNeedsTheModelAndAnOptionOtherThanD) {
    struct Case {
        const char *defaults;
        const char *settings;
        int want;
    } cases[] = {
        {"support_wol=\"yes\"\n", "eth0_wol_options=\"g\"\n", 1},
        {"support_wol=\"yes\"\n", "eth0_wol_options=\"d\"\n", 0},
        {"support_wol=\"yes\"\n", "eth1_wol_options=\"g\"\n", 0},
        {"support_wol=\"no\"\n", "eth0_wol_options=\"g\"\n", 0},
        {"", "eth0_wol_options=\"g\"\n", 0},
    };
    for (const Case &c : cases) {
        sb().write("/etc.defaults/kestinfo.conf", c.defaults);
        sb().write("/etc/kestinfo.conf", c.settings);
        EXPECT_EQ(sb().call([] { return KESTNetWOLIsEnabled("eth0"); }).value, c.want) << c.defaults << c.settings;
    }
    // A null interface must give 0 with code 0x0D00.
    RunResult null_if = sb().call([] {
        KLIBCErrorSet(0);
        return KESTNetWOLIsEnabled(nullptr) == 0 && KLIBCErrorGet() == 0x0D00 ? 0 : 1;
    });
    EXPECT_EQ(null_if.value, 0);
}
