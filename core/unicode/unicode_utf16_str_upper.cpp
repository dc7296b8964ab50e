/*
 * Upper-cases the NUL-terminated src into *dst, which holds capacity units, using the current
 * locale. When the result plus its NUL does not fit, *dst is grown once to len + 1 and the call is
 * repeated. It returns the length in units, or -1 with the error state set.
 */
#include <unicode/ustring.h>

#include <climits>

#include "internal.h"

extern "C" int KLIBCUnicodeUTF16StrUpper(const UChar *src, UChar **dst, int capacity) noexcept {
    KEST_CHECK_PTR(src, -1);
    KEST_CHECK_PTR(dst, -1);
    KEST_CHECK_PTR(*dst, -1);
    KEST_CHECK_ARG(0 < capacity, -1);

    const char *locale = "";
    // The return value is ignored: the name is set even when the locale is unsupported.
    KLIBCUnicodeGetLocale(0, &locale);

    for (int pass = 0; pass < 2; ++pass) {
        UErrorCode status = U_ZERO_ERROR;
        int32_t len = u_strToUpper(*dst, capacity, src, -1, locale, &status);
        // A result that fills the buffer exactly has no room for the NUL.
        if (status == U_BUFFER_OVERFLOW_ERROR || (U_SUCCESS(status) && len >= capacity)) {
            // Example: a capacity of 5 and a 5-unit result grows the buffer to 6, and the second
            // pass fits; a second overflow gives up.
            if (pass > 0 || len >= INT_MAX) break;
            void *grown = kest::core::mem_realloc(*dst, (static_cast<size_t>(len) + 1) * sizeof(UChar));
            if (!grown) {
                // *dst is left unchanged and still belongs to the caller.
                KEST_SET_ERROR(KLIB_ERR_OUT_OF_MEMORY);
                return -1;
            }
            *dst = static_cast<UChar *>(grown);
            capacity = len + 1;
            continue;
        }
        if (U_FAILURE(status)) {
            KEST_LOG_ERR("u_strToUpper failed: %s", u_errorName(status));
            break;
        }
        return len;
    }
    KEST_SET_ERROR(KLIB_ERR_UNICODE);
    return -1;
}
