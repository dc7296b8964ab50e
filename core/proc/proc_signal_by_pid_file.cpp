#include "proc/proc_internal.h"

extern "C" int KLIBCProcSignalByPidFile(const char *szPath, int sig) noexcept {
    KEST_CHECK_PTR(szPath, -1);
    KEST_CHECK_ARG(0 <= sig, -1);
    int pid = KLIBCProcPidFileRead(szPath);
    // 0 and -1 would signal a whole process group, or every process.
    if (pid < 1) {
        KEST_SET_ERROR(KLIB_ERR_OPEN_FAILED);
        return -1;
    }
    if (::kill(pid, sig) != 0) {
        KEST_SET_ERROR(KLIB_ERR_SYSCALL);
        return -1;
    }
    return 0;
}
