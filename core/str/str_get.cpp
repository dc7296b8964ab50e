/*
 * Formats into a new 256-byte heap buffer and returns it, or null.
 */
#include <cstdarg>

#include "internal.h"

extern "C" char *KLIBCStrGet(const char *format, ...) noexcept {
    KEST_CHECK_PTR(format, nullptr);

    int size = 256;
    char *buffer = static_cast<char *>(kest::core::mem_alloc(size));
    if (!buffer) {
        KEST_SET_ERROR(KLIB_ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    // KLIBCStrVFormat returns 1 after growing the buffer to the exact length, so the next pass
    // fits.
    for (;;) {
        // Restarted on each pass, because the previous vsnprintf has consumed args.
        va_list args;
        va_start(args, format);
        int r = KLIBCStrVFormat(&buffer, &size, nullptr, format, args);
        va_end(args);
        if (r < 0) return nullptr;  // the buffer is already freed
        if (r == 0) return buffer;
    }
}
