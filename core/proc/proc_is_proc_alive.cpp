#include "proc/proc_internal.h"

extern "C" int KLIBCProcIsProcAlive(const char *szName) noexcept {
    KEST_CHECK_PTR(szName, 0);
    int pids[256];
    return KLIBCProcPs(szName, pids, 256) > 0 ? 1 : 0;
}
