/*
 * Returns 1 only when signal 0 reaches the process named in the pid file.
 */
#include "proc/proc_internal.h"

extern "C" int KLIBCProcIsAliveByPidFile(const char *szPath) noexcept {
    return KLIBCProcSignalByPidFile(szPath, 0) == 0 ? 1 : 0;
}
