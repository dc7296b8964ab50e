/*
 * Signals each process whose ps line holds the name. Forced, each gets SIGKILL at once; otherwise
 * each gets SIGTERM, and any still listed 100 ms later gets SIGKILL.
 */
#include <algorithm>

#include "proc/proc_internal.h"

namespace {
constexpr int kMaxPids = 256;
}

extern "C" int KLIBCProcKill(const char *szName, int force) noexcept {
    KEST_CHECK_PTR(szName, -1);

    int pids[kMaxPids];
    int found = KLIBCProcPs(szName, pids, kMaxPids);
    if (found < 0) return -1;
    // KLIBCProcPs counts past max, so the count is capped to stay within pids.
    const int signalled = std::min(found, kMaxPids);
    for (int i = 0; i < signalled; ++i) ::kill(pids[i], force ? SIGKILL : SIGTERM);
    if (force || signalled == 0) return signalled;

    ::usleep(100 * 1000);
    found = KLIBCProcPs(szName, pids, kMaxPids);
    if (found < 0) return -1;
    for (int i = 0; i < std::min(found, kMaxPids); ++i) ::kill(pids[i], SIGKILL);
    return signalled;
}
