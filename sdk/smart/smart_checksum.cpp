/*
 * The sum wraps at 256, so a sound page gives 0; a NULL page also gives 0.
 */
#include "smart_internal.h"

extern "C" KLIB_API unsigned char SmartChecksum(const void *pPage) noexcept {
    if (pPage == nullptr) return 0;
    const auto *b = static_cast<const unsigned char *>(pPage);
    unsigned char sum = 0;
    for (int i = 0; i < KEST_SMART_PAGE_SIZE; ++i) sum = static_cast<unsigned char>(sum + b[i]);
    return sum;
}
