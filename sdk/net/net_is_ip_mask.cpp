#include "net_internal.h"

extern "C" int KESTNetIsIpMask(char *szMask) noexcept {
    KEST_CHECK_PTR(szMask, 0);
    int p[4] = {};
    // "a.b.c." is no fault to the splitter, but it is no address either.
    if (KESTNetSepIp(szMask, p) != 4) {
        KEST_SET_ERROR(KLIB_ERR_BAD_IPV4);
        return 0;
    }
    if (KESTNetCalMask(p) <= 0) {
        KEST_SET_ERROR(KLIB_ERR_BAD_IPV4);
        return 0;
    }
    // The decimal form of a mask's octets is never longer than any form
    // strtol read them from, so it fits where the text was.
    char out[16];
    const int n = std::snprintf(out, sizeof out, "%d.%d.%d.%d", p[0], p[1], p[2], p[3]);
    std::memcpy(szMask, out, static_cast<std::size_t>(n) + 1);
    return 1;
}
