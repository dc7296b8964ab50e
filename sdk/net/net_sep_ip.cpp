#include <climits>
#include <cstdlib>

#include "net_internal.h"

// A part counts once it ends as it must: with '.' for the first three, at
// the end of the text for the fourth.
extern "C" int KESTNetSepIp(const char *szIp, int parts[4]) noexcept {
    KEST_CHECK_PTR(szIp, 0);
    KEST_CHECK_PTR(parts, 0);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%s", szIp);
    const char *p = buf;
    int n = 0;
    for (; n < 4; ++n) {
        // "a.b.c." is three parts and nothing wrong yet: the fourth is to come.
        if (n == 3 && *p == '\0') return 3;
        char *end = nullptr;
        const long v = std::strtol(p, &end, 0);
        if (end == p) break;  // an empty part: two dots in a row, or no number
        parts[n] = v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : static_cast<int>(v);
        if (n == 3 ? *end != '\0' : *end != '.') break;
        p = end + 1;
    }
    if (n == 4) return 4;
    KEST_SET_ERROR(KLIB_ERR_BAD_IPV4);
    return n;
}
