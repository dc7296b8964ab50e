/*
 * Tests whether a TCP port on a host accepts connections. The host is first resolved with
 * getaddrinfo and every address it returns is tried in order. When none connects, the host is
 * looked up as a NetBIOS name with nmblookup and the IPv4 addresses it prints are tried. Each try
 * gets its own non-blocking socket and the full timeout, so a host with several addresses can take
 * several timeouts in all. The public entry returns 0 for a NULL host.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <memory>

#include "kestfd.hpp"
#include "kestguard.hpp"
#include "kestrun.hpp"
#include "net_internal.h"

namespace {

using namespace kest::sdk::net;

constexpr char kNmbLookup[] = "/usr/kest/bin/nmblookup";

// Waits up to timeout_s for a non-blocking connect to finish.
bool wait_connected(int fd, int timeout_s) {
    using clock = std::chrono::steady_clock;
    // A negative timeout is clamped to 0, so poll makes one check without waiting.
    const auto deadline = clock::now() + std::chrono::seconds(timeout_s < 0 ? 0 : timeout_s);
    for (;;) {
        // The time left is recomputed on each pass, so a retry after EINTR waits only for what
        // remains of the deadline, not the whole timeout again.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now());
        struct pollfd p {fd, POLLIN | POLLOUT, 0};
        const int rc = ::poll(&p, 1, left.count() > 0 ? static_cast<int>(left.count()) : 0);
        if (rc < 0 && errno == EINTR) continue;
        // A poll result of 0 means the deadline passed with the connect still pending.
        if (rc <= 0) return false;
        int error = 0;
        socklen_t len = sizeof error;
        // Readiness alone does not mean the connect succeeded; SO_ERROR holds its outcome, such as
        // a refusal.
        return ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) == 0 && error == 0;
    }
}

// One address: a socket of its own, closed however the try ends.
bool try_address(int family, const sockaddr *addr, socklen_t len, int timeout_s) {
    kest::UniqueFd fd(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) return false;
    const int fl = ::fcntl(fd.get(), F_GETFL);
    // Without O_NONBLOCK, connect would block for the kernel's own connect timeout and ignore
    // timeout_s.
    if (fl < 0 || ::fcntl(fd.get(), F_SETFL, fl | O_NONBLOCK) != 0) return false;
    // A connect can finish at once, as it may on loopback; then no wait is needed.
    if (::connect(fd.get(), addr, len) == 0) return true;
    if (errno != EINPROGRESS || !wait_connected(fd.get(), timeout_s)) return false;
    // The peer learns that someone knocked.
    const char zero = 0;
    (void)::send(fd.get(), &zero, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    return true;
}

struct AddrInfoFree {
    void operator()(addrinfo *a) const { ::freeaddrinfo(a); }
};

bool by_name(const char *host, int port, int timeout_s) {
    char service[16];
    // The port becomes a decimal service string; 16 bytes hold any int, even "-2147483648".
    std::snprintf(service, sizeof service, "%d", port);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *res = nullptr;
    if (::getaddrinfo(host, service, &hints, &res) != 0) return false;
    // Frees the address list on every return path out of the loop.
    std::unique_ptr<addrinfo, AddrInfoFree> list(res);
    for (const addrinfo *a = res; a; a = a->ai_next)
        if (try_address(a->ai_family, a->ai_addr, a->ai_addrlen, timeout_s)) return true;
    return false;
}

// The host as a NetBIOS name. It is one argument of its own; one that
// starts with '-' would be read as an option, so it is not looked up.
bool by_netbios(const char *host, int port, int timeout_s) {
    if (!*host || *host == '-') return false;
    kest::Options o;
    o.input = kest::Input::DevNull;
    o.output = kest::Output::Capture;
    o.errors = kest::Errors::DevNull;
    const kest::Result r = kest::run(kest::Argv{{kNmbLookup, host}}, o);
    // Only a child that did not start or was lost counts as failure here; the tool's exit status
    // is not looked at.
    if (r.not_started() || r.lost()) return false;
    for (const std::string &ip : nmblookup_addresses(r.output(), host)) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        if (::inet_pton(AF_INET, ip.c_str(), &a.sin_addr) != 1) continue;
        if (try_address(AF_INET, reinterpret_cast<const sockaddr *>(&a), sizeof a, timeout_s)) return true;
    }
    return false;
}

int is_connected(const char *host, int port, int timeout_s) {
    // The NetBIOS lookup runs only when by_name fails, which also happens when the name resolves
    // but no address accepts the port.
    return by_name(host, port, timeout_s) || by_netbios(host, port, timeout_s) ? 1 : 0;
}

}  // namespace

extern "C" int KESTNetIsConnected(const char *szHost, int port, int timeout) noexcept {
    if (!szHost) {
        KEST_LOG_ERR("bad parameter, szHost is NULL");
        return 0;
    }
    return KEST_GUARDED(0, is_connected(szHost, port, timeout));
}
