/*
 * Formats into the caller's buffer of *size bytes, or into a new 256-byte one, growing it until
 * the text fits. It returns the buffer and reports the capacity and the text length through size
 * and length.
 */
#include <cstdarg>

#include "internal.h"

extern "C" char *KLIBCStrSet(char *buffer, int *size, int *length, const char *format, ...) noexcept {
    KEST_CHECK_PTR(format, nullptr);
    // A caller's buffer is useless without its size.
    KEST_CHECK_ARG(((void *)0) == buffer || ((void *)0) != size, nullptr);
    // *size is read only when a buffer is given.
    KEST_CHECK_ARG(((void *)0) == buffer || 0 <= *size, nullptr);

    int cb = 256;
    if (buffer) {
        cb = *size;
    } else {
        buffer = static_cast<char *>(kest::core::mem_alloc(cb));
        if (!buffer) {
            KEST_SET_ERROR(KLIB_ERR_OUT_OF_MEMORY);
            return nullptr;
        }
    }
    int len = 0;
    for (;;) {
        va_list args;
        va_start(args, format);
        // A result of 1 means the buffer was grown to the exact length, so the next pass ends the
        // loop.
        int r = KLIBCStrVFormat(&buffer, &cb, &len, format, args);
        va_end(args);
        if (r < 0) return nullptr;  // the buffer is already freed
        if (r == 0) break;
    }
    if (size) *size = cb;
    if (length) *length = len;
    return buffer;
}
