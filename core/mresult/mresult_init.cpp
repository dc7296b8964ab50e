/*
 * Sizes a result block for count items, setting each to value and clearing pluginError. The block
 * may be expanded, so the returned pointer replaces the caller's.
 */
#include <cstdint>

#include "internal.h"

extern "C" KLIB_MRESULT *KLIBCMResultInit(KLIB_MRESULT *pMResult, uint32_t count, int32_t value) noexcept {
    KEST_CHECK_PTR(pMResult, nullptr);
    // Computed wide: a count near 2^30 must not wrap to a small need.
    const std::uint64_t need = 4 * std::uint64_t{count} + 16;
    // Expand adds up to 8 bytes to what it is given: count 3 needs 28, which becomes (28 & ~7) + 8
    // = 32.
    KEST_CHECK_ARG(need <= UINT32_MAX - 8, nullptr);
    if (pMResult->cbAlloc < need) {
        // Expand frees the old block when it fails, so a null return leaves the caller nothing to
        // free.
        pMResult = KLIBCMResultExpand(pMResult, static_cast<std::uint32_t>(need));
        if (!pMResult) return nullptr;
    }
    pMResult->nItems = count;
    pMResult->pluginError = 0;
    for (std::uint32_t i = 0; i < count; ++i) pMResult->coreError[i] = value;
    return pMResult;
}
