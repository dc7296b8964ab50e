#include <cerrno>

#include "kestfd.hpp"
#include "net_internal.h"

namespace {

// Adds the distinct local ports in [low, high] of one socket table to
// ports[0 .. *found), up to capacity.
void scan(const char *table, int *ports, int *found, int capacity, int low, int high) {
    kest::UniqueFile f(std::fopen(table, "re"));
    if (!f) {
        const int e = errno;
        KEST_LOG_ERR("Fail to open [%s], errno=[%d/%m]", table, e);
        return;
    }
    char line[1024];
    while (std::fgets(line, sizeof line, f.get())) {
        unsigned port = 0;
        // The heading line does not scan; every socket state counts.
        if (std::sscanf(line, "%*d: %*64[0-9A-Fa-f]:%X", &port) != 1) continue;
        const int p = static_cast<int>(port);
        if (port > 0xFFFF || p < low || p > high) continue;
        bool seen = false;
        for (int i = 0; i < *found && !seen; ++i) seen = ports[i] == p;
        if (seen || *found >= capacity) continue;
        ports[(*found)++] = p;
    }
}

}  // namespace

extern "C" int KESTNetGetPortUsedInRange(int *ports, int *pCount, int low, int high, int protocol) noexcept {
    KEST_CHECK_PTR(ports, -1);
    KEST_CHECK_PTR(pCount, -1);
    KEST_CHECK_ARG(0 <= *pCount, -1);
    const int capacity = *pCount;
    int found = 0;
    const char *const tcp[] = {"/proc/net/tcp", "/proc/net/tcp6"};
    const char *const udp[] = {"/proc/net/udp", "/proc/net/udp6"};
    for (const char *table : protocol == 1 ? tcp : udp) scan(table, ports, &found, capacity, low, high);
    *pCount = found;
    return 0;
}
