#include "proc/proc_internal.h"

extern "C" int KLIBCProcIsProcAlive(const char *szName) noexcept {
    KEST_CHECK_PTR(szName, 0);
    int pids[256];
    const int found = KLIBCProcPs(szName, pids, 256);
    // No listing is no answer: "not running" would be a guess.
    if (found < 0) return -1;
    return found > 0 ? 1 : 0;
}
