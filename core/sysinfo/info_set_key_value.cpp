/*
 * Writes key="value" into KLIB_INFO_FILE while holding the kestinfo lock.
 */
#include "internal.h"
#include "sysinfo/sysinfo_internal.h"

extern "C" int KLIBCINFOSetKeyValue(const char *szKey, const char *szValue) noexcept {
    KEST_CHECK_PTR(szKey, -1);
    KEST_CHECK_PTR(szValue, -1);

    if (kest::core::info_write_lock() < 0) return -1;
    int ret = 0;
    if (KLIBCFileSetKeyValue(KLIB_INFO_FILE, szKey, szValue, "%s=\"%s\"\n") < 0) {
        KEST_LOG_ERR("Failed to set %s " KEST_ERR_FMT, szKey, KEST_ERR_ARGS);
        ret = -1;
    }
    // The unlock is tried even after a failed write; either failure makes the result -1.
    if (KLIBCFileUnlock(KLIB_LOCK_KESTINFO) < 0) ret = -1;
    return ret;
}
