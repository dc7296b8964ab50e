/*
 * Appends str to a heap string that grows as needed and returns 0, or -1 with the error state set;
 * an empty or null str changes nothing. With no buffer, or a size of zero or less, a zeroed block
 * of max(strlen + 1, 1024) bytes is taken first. When the free room is short, the block grows by
 * the larger of the needed bytes and 1024.
 */
#include <algorithm>
#include <climits>
#include <cstring>

#include "internal.h"

extern "C" int KLIBCStrCat(char **buffer, int *size, const char *str) noexcept {
    KEST_CHECK_PTR(buffer, -1);
    KEST_CHECK_PTR(size, -1);
    if (!str || !*str) return 0;

    // Counts the NUL too, so that the copy below carries the terminator along.
    const long add = static_cast<long>(std::strlen(str)) + 1;
    if (!*buffer || *size <= 0) {
        long cb = std::max(add, 1024L);
        if (cb > INT_MAX) {
            KEST_SET_ERROR(KLIB_ERR_OUT_OF_MEMORY);
            return -1;
        }
        // A caller's block without a size is replaced, never freed, and is
        // still theirs when no new one can be had.
        char *fresh = static_cast<char *>(kest::core::mem_calloc(1, cb));
        if (!fresh) {
            KEST_SET_ERROR(KLIB_ERR_OUT_OF_MEMORY);
            return -1;
        }
        *buffer = fresh;
        *size = static_cast<int>(cb);
    }
    const long used = static_cast<long>(std::strlen(*buffer));
    // Example: size 1024 with 1020 bytes used and a 10-character str gives add 11 and room 4, so
    // the block grows to 1024 + 1024 = 2048.
    if (*size - used < add) {
        long cb = *size + (add > 1024 ? add : 1024L);
        void *grown = cb <= INT_MAX ? kest::core::mem_realloc(*buffer, cb) : nullptr;
        if (!grown) {
            KEST_SET_ERROR(KLIB_ERR_OUT_OF_MEMORY);
            return -1;
        }
        *buffer = static_cast<char *>(grown);
        *size = static_cast<int>(cb);
    }
    std::memcpy(*buffer + used, str, add);
    return 0;
}
