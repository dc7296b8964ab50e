/*
 * Returns KLIBCFileGetKeyValue's result as is; cbValue is passed along without a check here.
 */
#include "domain_internal.h"

extern "C" int KESTWinDomainInfoKeyGet(const char *szKey, char *szValue, int cbValue) noexcept {
    KEST_CHECK_PTR(szKey, -1);
    KEST_CHECK_PTR(szValue, -1);
    return KLIBCFileGetKeyValue(KEST_DOMAIN_INFO_FILE, szKey, szValue, cbValue, 0);
}
