#include <cstdio>

#include "proc/proc_internal.h"

extern "C" int KLIBCProcPidFileWrite(const char *szPath) noexcept {
    KEST_CHECK_PTR(szPath, -1);
    // Without waiting: a FIFO left under the name in /tmp, with no reader,
    // fails to open instead of holding the caller forever.
    kest::core::UniqueFd fd = kest::core::open_or_make(szPath, O_WRONLY | O_TRUNC | kest::core::kOpenNoWait);
    FILE *fp = fd ? ::fdopen(fd.get(), "w") : nullptr;
    if (!fp) {
        KEST_SET_ERROR(KLIB_ERR_OPEN_FAILED);
        return -1;
    }
    fd.release();
    // A pid file that did not reach the disk whole must not pass for one.
    bool written = std::fprintf(fp, "%u\n", static_cast<unsigned>(::getpid())) > 0;
    if (std::fclose(fp) != 0) written = false;
    if (!written) {
        KEST_SET_ERROR(KLIB_ERR_WRITE_FAILED);
        return -1;
    }
    return 0;
}
