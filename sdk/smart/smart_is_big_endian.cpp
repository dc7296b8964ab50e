/*
 * Gives 1 when the native byte order is big-endian, else 0.
 */
#include <bit>

#include "smart_internal.h"

extern "C" KLIB_API int SmartIsBigEndian(void) noexcept {
    return std::endian::native == std::endian::big ? 1 : 0;
}
