/*
 * Replaces the first occurrence of old in str, either in place or into out. It returns 1 on a
 * replacement, 0 when old is absent, and -1 on error. size bounds the result in both modes, so in
 * place str's own block must hold it. An empty old matches at the start, so replacement is put in
 * front.
 */
#include <cstring>

#include "internal.h"

extern "C" int KLIBCStrReplace(char *str, const char *old, const char *replacement, char *out, int size) noexcept {
    KEST_CHECK_PTR(str, -1);
    KEST_CHECK_PTR(old, -1);
    KEST_CHECK_PTR(replacement, -1);

    const long long len = static_cast<long long>(std::strlen(str));
    const long long old_len = static_cast<long long>(std::strlen(old));
    const long long new_len = static_cast<long long>(std::strlen(replacement));
    // Example: "abcabc" with "bc" replaced by "X" needs 6 - 2 + 1 + 1 = 6 bytes, and the result is
    // "aXabc".
    if (size < len - old_len + new_len + 1) {
        KEST_SET_ERROR(KLIB_ERR_BUF_TOO_SMALL);
        return -1;
    }
    // An out equal to str means in place.
    if (out == str) out = nullptr;

    char *hit = std::strstr(str, old);
    if (!hit) {
        if (out) {
            // The unchanged text is longer than the result would have been.
            if (size < len + 1) {
                KEST_SET_ERROR(KLIB_ERR_BUF_TOO_SMALL);
                return -1;
            }
            std::memcpy(out, str, len + 1);
        }
        return 0;
    }
    const long long head = hit - str;
    const long long tail = len - head - old_len;  // without the NUL
    if (out) {
        std::memcpy(out, str, head);
        std::memcpy(out + head, replacement, new_len);
        std::memcpy(out + head + new_len, hit + old_len, tail + 1);
    } else {
        // The tail and its NUL are moved first, with memmove since they overlap, so that a longer
        // replacement does not overwrite text not yet moved.
        std::memmove(hit + new_len, hit + old_len, tail + 1);
        std::memcpy(hit, replacement, new_len);
    }
    return 1;
}
