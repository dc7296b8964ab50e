/*
 * Converts UTF-8 to UTF-16 in buffers freed by mem_free. The buffer holds 2 × strlen + 1 units. A
 * UTF-8 text never yields more UTF-16 units than it has bytes, so the rest is slack for
 * upper-casing. utf8_to_upper_utf16 converts first and then upper-cases into a second buffer of
 * the same capacity through KLIBCUnicodeUTF16StrUpper, which may grow it.
 */
#include "unicode/unicode_internal.h"

#include <unicode/ustring.h>

#include <climits>
#include <cstring>

#include "internal.h"

namespace kest::core {

U16Buf utf8_to_utf16(const char *src, int32_t *cap, int32_t *units) {
    U16Buf buf(nullptr, mem_free);
    size_t len = std::strlen(src);
    // Keeps 2 × len + 1 within int32_t: the largest len allowed gives exactly INT32_MAX.
    if (len > (INT32_MAX - 1) / 2) {
        KEST_SET_ERROR(KLIB_ERR_OUT_OF_MEMORY);
        return buf;
    }
    // Example: "ß" is 2 bytes, so 5 units are reserved; it converts to 1 unit, and its upper-case
    // form "SS" needs 2.
    int32_t size = static_cast<int32_t>(2 * len + 1);
    buf.reset(static_cast<UChar *>(mem_alloc(size * sizeof(UChar))));
    if (!buf) {
        KEST_SET_ERROR(KLIB_ERR_OUT_OF_MEMORY);
        return buf;
    }
    UErrorCode status = U_ZERO_ERROR;
    int32_t got = 0;
    // There is always room for units + 1, so the result ends with a NUL; KLIBCUnicodeUTF16StrUpper
    // relies on this, since it passes -1 as the length.
    u_strFromUTF8(buf.get(), size, &got, src, static_cast<int32_t>(len), &status);
    if (U_FAILURE(status)) {
        KEST_LOG_ERR("u_strFromUTF8 failed: %s", u_errorName(status));
        KEST_SET_ERROR(KLIB_ERR_UNICODE);
        buf.reset();
        return buf;
    }
    if (cap) *cap = size;
    if (units) *units = got;
    return buf;
}

U16Buf utf8_to_upper_utf16(const char *src, int32_t *len) {
    int32_t cap = 0;
    U16Buf wide = utf8_to_utf16(src, &cap, nullptr);
    U16Buf upper(nullptr, mem_free);
    if (!wide) return upper;
    upper.reset(static_cast<UChar *>(mem_alloc(cap * sizeof(UChar))));
    if (!upper) {
        KEST_SET_ERROR(KLIB_ERR_OUT_OF_MEMORY);
        return upper;
    }
    // Released before the call, because the callee may reallocate *dst; the reset takes ownership
    // back.
    UChar *raw = upper.release();
    int n = KLIBCUnicodeUTF16StrUpper(wide.get(), &raw, cap);
    upper.reset(raw);  // the call may have moved it, and keeps it on failure
    if (n < 0) {
        upper.reset();
        return upper;
    }
    if (len) *len = n;
    return upper;
}

}  // namespace kest::core
