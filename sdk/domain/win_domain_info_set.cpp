/*
 * Formats a value and stores it under a key in the domain_info file.
 */
#include <cstdarg>
#include <cstdio>

#include "domain_internal.h"

extern "C" int KESTWinDomainInfoSet(const char *szKey, const char *szFormat, ...) noexcept {
    KEST_CHECK_PTR(szKey, -1);
    KEST_CHECK_PTR(szFormat, -1);
    char value[1024];
    va_list ap;
    va_start(ap, szFormat);
    // vsnprintf stores at most 1023 bytes and a terminator. A longer result is stored cut; only a
    // negative return counts as an error.
    const int n = std::vsnprintf(value, sizeof value, szFormat, ap);
    va_end(ap);
    if (n < 0) {
        KEST_SET_ERROR(KLIB_ERR_FORMAT_FAILED);
        return -1;
    }
    return KLIBCFileSetKeyValue(KEST_DOMAIN_INFO_FILE, szKey, value, nullptr) < 0 ? -1 : 0;
}
