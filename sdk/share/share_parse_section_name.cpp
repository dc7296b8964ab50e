/*
 * Copies a section name out of a config line: the text after the first '[' (or the whole line),
 * cut at the last ']' among the copied bytes.
 */
#include <cstring>

#include "share_internal.h"

extern "C" int KESTShareParseSectionName(const char *szLine, char *szOut, int cbOut) noexcept {
    if (!szLine || !szOut || cbOut <= 0) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    const char *open = std::strchr(szLine, '[');
    const char *from = open ? open + 1 : szLine;
    std::size_t n = std::strlen(from);
    if (n > static_cast<std::size_t>(cbOut) - 1) n = static_cast<std::size_t>(cbOut) - 1;
    std::memcpy(szOut, from, n);
    szOut[n] = '\0';
    if (char *close = std::strrchr(szOut, ']'))
        *close = '\0';
    else if (n > 0)
        szOut[n - 1] = '\0';
    return 0;
}
