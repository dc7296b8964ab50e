#include <bit>

#include "smart_internal.h"

extern "C" KLIB_API int SmartIsBigEndian(void) {
    return std::endian::native == std::endian::big ? 1 : 0;
}
