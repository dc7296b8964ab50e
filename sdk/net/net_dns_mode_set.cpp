/*
 * Accepts only "static" or "auto", records it as dns_mode and applies it at once through
 * KESTNetDNSUpdate.
 */
#include "net_internal.h"

extern "C" int KESTNetDNSModeSet(const char *szMode) noexcept {
    KEST_CHECK_PTR(szMode, -1);
    if (std::strcmp(szMode, "static") != 0 && std::strcmp(szMode, "auto") != 0) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    if (KLIBCINFOSetKeyValue("dns_mode", szMode) != 0) return -1;
    return KESTNetDNSUpdate();
}
