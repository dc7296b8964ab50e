#include <cstdio>

#include "proc/proc_internal.h"

extern "C" int KLIBCProcPidFileWrite(const char *szPath) noexcept {
    KEST_CHECK_PTR(szPath, -1);
    FILE *fp = std::fopen(szPath, "w");
    if (!fp) {
        KEST_SET_ERROR(KLIB_ERR_OPEN_FAILED);
        return -1;
    }
    // A pid file that did not reach the disk whole must not pass for one.
    bool written = std::fprintf(fp, "%u\n", static_cast<unsigned>(::getpid())) > 0;
    if (std::fclose(fp) != 0) written = false;
    if (!written) {
        KEST_SET_ERROR(KLIB_ERR_WRITE_FAILED);
        return -1;
    }
    return 0;
}
