// Progress of a disk-wiping run in MiB.
#include <unistd.h>

#include <cstdio>
#include <memory>

#include "disk_internal.h"
#include "kestdiag.hpp"
#include "kestguard.hpp"

namespace {

// All three pointers are required. A missing runner, or a descriptor that fdopen cannot wrap,
// returns 0 with the outputs untouched, so the return value alone does not tell "no run" from a
// read.
int status_get(const char *szDiskPath, uint64_t *pDoneMiB, uint64_t *pTotalMiB) {
    KEST_CHECK_PTR(szDiskPath, -1);
    KEST_CHECK_PTR(pDoneMiB, -1);
    KEST_CHECK_PTR(pTotalMiB, -1);
    kest::disk::DDStatus status;
    if (!kest::disk::dd_status_find(szDiskPath, status)) return 0;
    // The stream must take the descriptor before status releases it. Releasing first would leak it
    // if fdopen failed, and not releasing would close it twice.
    kest::UniqueFile f(::fdopen(status.fd.get(), "r"));
    if (!f) return 0;
    status.fd.release();
    unsigned long long done = 0, total = 0;
    // The runner's counts are bytes, and the shift by 20 truncates them to whole MiB. For example,
    // 3,145,727 bytes gives 2 and 3,145,728 gives 3.
    if (std::fscanf(f.get(), "%llu/%llu\n", &done, &total) != 2) {
        KEST_SET_ERROR(KLIB_ERR_READ_FAILED);
        return -1;
    }
    *pDoneMiB = done >> 20;
    *pTotalMiB = total >> 20;
    return 0;
}

}  // namespace

extern "C" KLIB_API int KESTDiskDDStatusGet(const char *szDiskPath, uint64_t *pDoneMiB, uint64_t *pTotalMiB) noexcept {
    return KEST_GUARDED(-1, status_get(szDiskPath, pDoneMiB, pTotalMiB));
}
