#include "stat/file_stat_internal.h"

extern "C" int KLIBCFileFStat(int fd, int flags, KEST_STAT *pSt) noexcept {
    KEST_CHECK_ARG(0 <= fd, -1);
    KEST_CHECK_ARG(NULL != pSt, -1);
    // An open file has no path left to look up without regard to case.
    if (flags & KESTST_IS_CASELESS) {
        KEST_SET_ERROR(KLIB_ERR_NOT_PERMITTED);
        return -1;
    }
    if (kest::platform::xfstat(fd, flags, pSt) != 0) {
        KEST_SET_ERROR(KLIB_ERR_READ_FAILED);
        return -1;
    }
    if (flags & KESTST_FILL_CREATE_TIME) kest::core::stat_fill_create_time(pSt);
    return 0;
}
