#include <cstring>

#include "internal.h"

extern "C" int KLIBCStrBackslashEscape(const char *str, char *buf, int size) noexcept {
    KEST_CHECK_PTR(str, -1);
    KEST_CHECK_PTR(buf, -1);

    const size_t len = std::strlen(str);
    if (size <= 0) {
        KEST_SET_ERROR(KLIB_ERR_BUF_TOO_SMALL);
        return -1;
    }
    // Whole pairs only: a lone trailing backslash would escape whatever the
    // caller puts after the name.
    const size_t fit = (static_cast<size_t>(size) - 1) / 2;
    const size_t n = len < fit ? len : fit;
    for (size_t i = 0; i < n; ++i) {
        buf[2 * i] = '\\';
        buf[2 * i + 1] = str[i];
    }
    buf[2 * n] = '\0';
    if (n == len) return 0;
    KEST_SET_ERROR(KLIB_ERR_BUF_TOO_SMALL);
    return -1;
}
