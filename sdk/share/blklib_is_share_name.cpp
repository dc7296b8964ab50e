/*
 * Accepts a share name only when it is non-empty and neither starts with a space or '-' nor ends
 * with a space. Each byte must be an ASCII letter, digit, '.', '-', '_', space or a byte from 0x80
 * up, and the name must count 1 to 32 characters.
 */
#include <cstring>

#include "share_internal.h"

extern "C" int BlKLIBIsShareName(const char *szName) noexcept {
    if (!szName || !*szName) return 0;
    if (szName[0] == ' ' || szName[0] == '-') return 0;
    const std::size_t n = std::strlen(szName);
    if (szName[n - 1] == ' ') return 0;
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned char c = static_cast<unsigned char>(szName[i]);
        // Bytes from 0x80 up pass unchecked here; only the character count below looks at them.
        if (c >= 0x80) continue;
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) continue;
        if (c == '.' || c == '-' || c == '_' || c == ' ') continue;
        return 0;
    }
    // Counted in characters, so a name of 32 CJK characters fits.
    const int chars = KLIBCUnicodeUTF8StrCountChar(szName);
    // A count below 1 is refused as well as one above 32.
    return chars >= 1 && chars <= 32 ? 1 : 0;
}
