/*
 * Checks that a string is a decimal port from 0 to 65535; it returns 1 if so, and 0 otherwise with
 * invalid-argument set.
 */
#include "service_conf_internal.h"

extern "C" int KESTServiceConfPortIsValid(const char *szPort) noexcept {
    if (!szPort || !*szPort) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return 0;
    }
    long value = 0;
    for (const char *p = szPort; *p; ++p) {
        if (*p < '0' || *p > '9') {
            // Any non-digit, a sign or a space included, makes the string invalid.
            value = -1;
            break;
        }
        // Leading zeros are allowed, so the length alone says nothing.
        value = value * 10 + (*p - '0');
        // Stopping once past 65535 keeps long digit strings from overflowing: "99999" stops at
        // 99999.
        if (value > 65535) break;
    }
    if (value < 0 || value > 65535) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        KEST_LOG_ERR("illegal ports number, port=%s, kesterr=" KEST_ERR_FMT, szPort, KEST_ERR_ARGS);
        return 0;
    }
    return 1;
}
