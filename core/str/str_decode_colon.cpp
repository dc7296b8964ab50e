#include <cstring>

#include "internal.h"

namespace {
// Decodes src into dst (or only measures with a null dst); returns the
// decoded length without the NUL.
long decode(const char *src, char *dst) {
    long n = 0;
    for (const char *p = src; *p; ++p) {
        char c = *p;
        if (c == ';') {
            if (p[1] == ',') {
                c = ':';
            } else if (p[1] == ';') {
                c = ';';
            } else {
                break;
            }
            ++p;
        }
        if (dst) dst[n] = c;
        ++n;
    }
    if (dst) dst[n] = '\0';
    return n;
}
}  // namespace

extern "C" int KLIBCStrDecodeColon(const char *src, char *dst, int size) noexcept {
    KEST_CHECK_PTR(src, -1);
    KEST_CHECK_PTR(dst, -1);
    KEST_CHECK_ARG(src != dst, -1);

    if (size < 0 || static_cast<size_t>(size) < std::strlen(src)) {
        KEST_SET_ERROR(KLIB_ERR_BUF_TOO_SMALL);
        return -1;
    }
    // A text without escapes decodes to its own length and needs one byte
    // more than that for the NUL.
    long n = decode(src, nullptr);
    if (n >= size) {
        KEST_SET_ERROR(KLIB_ERR_BUF_TOO_SMALL);
        return -1;
    }
    return static_cast<int>(decode(src, dst));
}
