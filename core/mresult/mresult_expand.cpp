#include <cstdint>

#include "internal.h"

extern "C" KLIB_MRESULT *KLIBCMResultExpand(KLIB_MRESULT *pMResult, uint32_t size) noexcept {
    KEST_CHECK_PTR(pMResult, nullptr);
    const std::uint64_t bytes = (std::uint64_t{size} & ~std::uint64_t{7}) + 8;
    // The block must still hold its header and every item it has, and its
    // size must fit in cbAlloc.
    const std::uint64_t needed = sizeof(KLIB_MRESULT) + std::uint64_t{pMResult->nItems} * sizeof(int32_t);
    KEST_CHECK_ARG(needed <= bytes && bytes <= UINT32_MAX, nullptr);

    auto *grown = static_cast<KLIB_MRESULT *>(kest::core::mem_realloc(pMResult, bytes));
    if (!grown) {
        kest::core::mem_free(pMResult);
        KEST_SET_ERROR(KLIB_ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    grown->cbAlloc = static_cast<std::uint32_t>(bytes);
    return grown;
}
