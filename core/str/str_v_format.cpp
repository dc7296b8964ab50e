/*
 * Runs one vsnprintf pass into *buffer of *size bytes. It returns 0 when the text fits and reports
 * its length, and 1 after growing the buffer to the exact length; the caller must then format
 * again with fresh args. It returns -1 on error, with *buffer nulled.
 */
#include <cerrno>
#include <climits>
#include <cstdio>

#include "internal.h"

extern "C" int KLIBCStrVFormat(char **buffer, int *size, int *length, const char *format, va_list args) noexcept {
    KEST_CHECK_PTR(buffer, -1);
    KEST_CHECK_PTR(*buffer, -1);
    KEST_CHECK_PTR(size, -1);
    KEST_CHECK_ARG(0 <= *size, -1);
    KEST_CHECK_PTR(format, -1);

    int n = std::vsnprintf(*buffer, static_cast<size_t>(*size), format, args);
    if (n < 0) {
        KEST_LOG_ERR("vsnprintf failed. errno=%d/%m", errno);
        kest::core::mem_free(*buffer);
        *buffer = nullptr;
        KEST_SET_ERROR(KLIB_ERR_FORMAT_FAILED);
        return -1;
    }
    // Example: with a size of 256 and a 300-character output, n is 300, so the buffer grows to 301
    // and 1 is returned.
    if (n < *size) {
        if (length) *length = n;
        return 0;
    }
    // n + 1 must itself be a valid size.
    void *grown = n < INT_MAX ? KLIBCReallocOrFree(*buffer, static_cast<size_t>(n) + 1) : nullptr;
    if (!grown) {
        // At INT_MAX no reallocation was tried, so the block is released here.
        if (n == INT_MAX) kest::core::mem_free(*buffer);
        *buffer = nullptr;
        KEST_SET_ERROR(KLIB_ERR_OUT_OF_MEMORY);
        return -1;
    }
    *buffer = static_cast<char *>(grown);
    *size = n + 1;
    return 1;
}
