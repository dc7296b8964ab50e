#include <cctype>
#include <cstring>

#include "internal.h"

extern "C" char *KLIBCStrCaseLower(char *str, int /*reserved*/, char *out, int size) noexcept {
    KEST_CHECK_PTR(str, nullptr);

    const size_t len = std::strlen(str);
    if (out && out != str) {
        if (size < 0 || static_cast<size_t>(size) < len + 1) {
            KEST_SET_ERROR(KLIB_ERR_BUF_TOO_SMALL);
            return nullptr;
        }
    } else {
        out = str;
    }
    // Bytes above 0x7F index the table as unsigned, never as negative chars.
    for (size_t i = 0; i <= len; ++i) out[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(str[i])));
    return out;
}
