/*
 * Swaps the two bytes of a word in place; NULL does nothing.
 */
#include "smart_internal.h"

extern "C" KLIB_API void SmartSwapBytes(void *pWord) noexcept {
    if (pWord == nullptr) return;
    auto *b = static_cast<unsigned char *>(pWord);
    unsigned char t = b[0];
    b[0] = b[1];
    b[1] = t;
}
