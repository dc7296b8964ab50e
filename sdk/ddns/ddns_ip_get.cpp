#include "ddns_internal.h"

extern "C" int KESTDDNSIpGet(const char *szKey, char *szIp, int cbIp) noexcept {
    KEST_CHECK_PTR(szKey, -1);
    KEST_CHECK_PTR(szIp, -1);
    KEST_CHECK_ARG(0 < cbIp, -1);
    if (KLIBCFileGetKeyValue(KEST_DDNS_INFO_FILE, szKey, szIp, cbIp, 0) > 0) return 1;
    std::snprintf(szIp, static_cast<std::size_t>(cbIp), "0.0.0.0");
    KEST_LOG_BARE(LOG_ERR, "%s(%s:%d): Get [%s] IP failed\n", "KESTDDNSIpGet", KEST_SRC, __LINE__, szKey);
    return 0;
}
