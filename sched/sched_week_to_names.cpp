/*
 * Joins with commas the names whose flag in szBits is not '0'. For example, "011" with Sun,Mon,Tue
 * gives "Mon,Tue". The result is a static buffer that the next call overwrites.
 */
#include <cstdio>
#include <cstring>

#include "sched_internal.h"

extern "C" const char *KESTSchedWeekToNames(const char *szBits, const char *const *names, int count) noexcept {
    static char text[4096];
    // szBits must have at least count characters; a count of 0 gives an empty string.
    if (!szBits || !names || count < 0 || ::strnlen(szBits, static_cast<std::size_t>(count)) < static_cast<std::size_t>(count)) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return nullptr;
    }
    std::size_t used = 0;
    text[0] = '\0';
    for (int i = 0; i < count; ++i) {
        // Any character other than '0' counts as set, and a set flag with a NULL name returns NULL
        // without an error code.
        if (szBits[i] == '0') continue;
        if (!names[i]) return nullptr;
        const int n = std::snprintf(text + used, sizeof text - used, "%s%s", used ? "," : "", names[i]);
        // A joined text that would be cut by the 4096-byte buffer gives NULL with the
        // buffer-too-small code.
        if (n < 0 || static_cast<std::size_t>(n) >= sizeof text - used) {
            KEST_SET_ERROR(KLIB_ERR_BUF_TOO_SMALL);
            return nullptr;
        }
        used += static_cast<std::size_t>(n);
    }
    return text;
}
