#include "net_internal.h"

extern "C" int KESTNetIsIpAddr(const char *szIp) noexcept {
    KEST_CHECK_PTR(szIp, 0);
    int p[4] = {};
    // "a.b.c." is no fault to the splitter, but it is no address either.
    if (KESTNetSepIp(szIp, p) != 4) {
        KEST_SET_ERROR(KLIB_ERR_BAD_IPV4);
        return 0;
    }
    // A host address: not a network of class 0, loopback, multicast or
    // reserved, and no part beyond a byte (strtol lets a sign through).
    const bool ok = p[0] >= 1 && p[0] <= 223 && p[0] != 127 && p[1] >= 0 && p[1] < 256 && p[2] >= 0 &&
                    p[2] < 256 && p[3] >= 0 && p[3] < 256;
    if (!ok) KEST_SET_ERROR(KLIB_ERR_BAD_IPV4);
    return ok ? 1 : 0;
}
