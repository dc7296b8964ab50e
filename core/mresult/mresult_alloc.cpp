/*
 * Allocates a zeroed result block of kNewSize bytes and records that size in cbAlloc, so a later
 * Expand or Init knows how much room there is.
 */
#include <cstddef>
#include <cstdint>

#include "internal.h"

// The header is 12 bytes and coreError begins where it ends, so the items follow directly after
// the header.
static_assert(sizeof(KLIB_MRESULT) == 12);
static_assert(offsetof(KLIB_MRESULT, nItems) == 0);
static_assert(offsetof(KLIB_MRESULT, cbAlloc) == 4);
static_assert(offsetof(KLIB_MRESULT, pluginError) == 8);
static_assert(offsetof(KLIB_MRESULT, coreError) == 12);

namespace {
// 80 bytes hold the 12-byte header plus 17 four-byte items.
constexpr std::uint32_t kNewSize = 80;
}

extern "C" KLIB_MRESULT *KLIBCMResultAlloc(void) noexcept {
    auto *r = static_cast<KLIB_MRESULT *>(kest::core::mem_calloc(1, kNewSize));
    if (!r) {
        KEST_SET_ERROR(KLIB_ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    r->cbAlloc = kNewSize;
    return r;
}
