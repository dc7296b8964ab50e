/*
 * Strips spaces, tabs, CR and LF from both ends and then one pair of enclosing double quotes. The
 * result is written in place or into an out that must not overlap str, and its length is returned.
 */
#include <cstdint>
#include <cstring>

#include "internal.h"

namespace {
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
}  // namespace

extern "C" int KLIBCStrTrimSpace(char *str, char *out) noexcept {
    KEST_CHECK_PTR(str, -1);

    const size_t len = std::strlen(str);
    const char *begin = str;
    const char *end = str + len;
    while (begin < end && is_blank(*begin)) ++begin;
    while (end > begin && is_blank(end[-1])) --end;
    // Blanks inside the quotes stay: "\" a \"" gives " a ". A lone '"' is kept.
    if (end - begin >= 2 && *begin == '"' && end[-1] == '"') {
        ++begin;
        --end;
    }
    const size_t n = static_cast<size_t>(end - begin);

    if (!out || out == str) {
        // memmove, because the source and the destination overlap.
        std::memmove(str, begin, n);
        str[n] = '\0';
        return static_cast<int>(n);
    }
    const auto s = reinterpret_cast<std::uintptr_t>(str);
    const auto o = reinterpret_cast<std::uintptr_t>(out);
    // out's n + 1 bytes must end before str begins or start after str's NUL.
    KEST_CHECK_ARG(o + n + 1 <= s || s + len + 1 <= o, -1);
    std::memcpy(out, begin, n);
    out[n] = '\0';
    return static_cast<int>(n);
}
