/*
 * Counts code points, not bytes: a 4-byte UTF-8 character becomes a surrogate pair, which counts
 * once.
 */
#include <unicode/ustring.h>

#include "internal.h"
#include "unicode/unicode_internal.h"

extern "C" int KLIBCUnicodeUTF8StrCountChar(const char *str) noexcept {
    KEST_CHECK_PTR(str, -1);

    int32_t units = 0;
    kest::core::U16Buf wide = kest::core::utf8_to_utf16(str, nullptr, &units);
    if (!wide) return -1;
    return u_countChar32(wide.get(), units);
}
