/*
 * Joins the lines of the KDC address file into one comma-separated string, cut short to fit the
 * caller's buffer; 1 on success, -1 on failure.
 */
#include <cstdio>
#include <cstring>

#include "domain_internal.h"
#include "kestfd.hpp"

extern "C" int KESTWinIGetKDCIP(char *szOut, int cbOut) noexcept {
    KEST_CHECK_PTR(szOut, -1);
    KEST_CHECK_ARG(cbOut > 0, -1);
    szOut[0] = '\0';
    kest::UniqueFile f(std::fopen(KEST_DOMAIN_KDC_IP_FILE, "r"));
    if (!f) {
        KEST_LOG_FN(LOG_ERR, "KESTWinIGetKDCIP", "open %s failed", KEST_DOMAIN_KDC_IP_FILE);
        KEST_SET_ERROR(KLIB_ERR_OPEN_FAILED);
        return -1;
    }
    std::size_t used = 0;
    // One byte is kept for the NUL; the cbOut > 0 check keeps this from wrapping.
    const std::size_t room = static_cast<std::size_t>(cbOut) - 1;
    int lines = 0;
    char line[1024];
    while (std::fgets(line, sizeof line, f.get())) {
        // fgets keeps each line's newline, so lines "a\n" and "b\n" give "a\n,b\n"; the separator
        // goes before every line but the first.
        const char *parts[2] = {lines ? "," : "", line};
        for (const char *part : parts) {
            const std::size_t n = std::min(std::strlen(part), room - used);
            std::memcpy(szOut + used, part, n);
            used += n;
        }
        ++lines;
        // Once the buffer is full, further lines would add nothing.
        if (used == room) break;
    }
    szOut[used] = '\0';
    // An empty file fails even though szOut already holds an empty string.
    if (lines == 0) {
        KEST_SET_ERROR(KLIB_ERR_READ_FAILED);
        return -1;
    }
    return 1;
}
