/*
 * Fills pSt for the path itself, not a final link's target. It refuses caseless lookup and fills
 * an unset creation time when asked.
 */
#include "stat/file_stat_internal.h"

extern "C" int KLIBCFileLStat(const char *szFilePath, int flags, KEST_STAT *pSt) noexcept {
    KEST_CHECK_PTR(szFilePath, -1);
    KEST_CHECK_PTR(pSt, -1);
    KEST_CHECK_ARG(!(flags & KESTST_IS_CASELESS), -1);
    if (kest::platform::xlstat(szFilePath, flags, pSt) != 0) {
        KEST_SET_ERROR(KLIB_ERR_READ_FAILED);
        return -1;
    }
    if (flags & KESTST_FILL_CREATE_TIME) kest::core::stat_fill_create_time(pSt);
    return 0;
}
