/*
 * Compares two UTF-8 strings with case ignored, by collating their upper-cased UTF-16 forms with
 * the shared collator. It returns -1, 0 or 1, or -2 when a conversion or the collator fails.
 */
#include <unicode/ucol.h>

#include "internal.h"
#include "unicode/unicode_internal.h"

extern "C" int KLIBCUnicodeUTF8StrCaseCmp(const char *a, const char *b) noexcept {
    KEST_CHECK_PTR(a, -2);
    KEST_CHECK_PTR(b, -2);

    // Both sides upper-cased first, so that case never decides the order.
    int32_t la = 0, lb = 0;
    kest::core::U16Buf ua = kest::core::utf8_to_upper_utf16(a, &la);
    if (!ua) return -2;
    kest::core::U16Buf ub = kest::core::utf8_to_upper_utf16(b, &lb);
    if (!ub) return -2;
    UCollator *coll = KLIBCUnicodeOpenCollator();
    if (!coll) return -2;

    // UCOL_EQUAL falls to the default and gives 0.
    switch (ucol_strcoll(coll, ua.get(), la, ub.get(), lb)) {
        case UCOL_LESS:
            return -1;
        case UCOL_GREATER:
            return 1;
        default:
            return 0;
    }
}
