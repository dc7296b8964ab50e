/*
 * Upper-cases UTF-8 into out and returns the byte length of the result, without its NUL. When out
 * is too small, it gets an empty string and the needed length comes back, so the caller can retry
 * with need + 1 bytes; -1 means failure. Upper-casing can make the text longer.
 */
#include <unicode/ustring.h>

#include <cstring>

#include "internal.h"
#include "unicode/unicode_internal.h"

extern "C" int KLIBCUnicodeUTF8StrUpper(const char *src, char *out, int size) noexcept {
    KEST_CHECK_PTR(src, -1);
    KEST_CHECK_ARG(0 <= size, -1);
    KEST_CHECK_ARG(((void *)0) != out || 0 == size, -1);

    size_t len = std::strlen(src);
    // An empty source skips conversion and returns 0.
    if (len == 0) {
        if (size > 0) out[0] = '\0';
        return 0;
    }
    int32_t ulen = 0;
    kest::core::U16Buf upper = kest::core::utf8_to_upper_utf16(src, &ulen);
    if (!upper) return -1;

    // Measure first: the upper-cased text may be longer than the source.
    UErrorCode status = U_ZERO_ERROR;
    int32_t need = 0;
    u_strToUTF8(nullptr, 0, &need, upper.get(), ulen, &status);
    // A measuring call with no destination normally reports U_BUFFER_OVERFLOW_ERROR, so that
    // status counts as success.
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) {
        KEST_LOG_ERR("u_strToUTF8 failed: %s", u_errorName(status));
        KEST_SET_ERROR(KLIB_ERR_UNICODE);
        return -1;
    }
    // Example: "straße" (7 bytes) becomes "STRASSE", so need is 7; a size of 7 leaves no room for
    // the NUL, and 7 is returned.
    if (need >= size) {
        if (size > 0) out[0] = '\0';
        return need;
    }
    status = U_ZERO_ERROR;
    u_strToUTF8(out, size, &need, upper.get(), ulen, &status);
    if (U_FAILURE(status)) {
        KEST_LOG_ERR("u_strToUTF8 failed: %s", u_errorName(status));
        out[0] = '\0';
        KEST_SET_ERROR(KLIB_ERR_UNICODE);
        return -1;
    }
    return need;
}
