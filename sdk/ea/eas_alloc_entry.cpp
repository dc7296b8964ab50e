/*
 * Grows a handle's entry array by count zeroed slots; a count of 0 means 5.
 */
#include <climits>
#include <cstring>

#include "ea_internal.h"
#include "eas_index.h"
#include "kestmem.hpp"

extern "C" int KESTEASAllocEntry(KEST_EAS *pEas, int count) noexcept {
    if (!pEas || count < 0) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    if (count == 0) count = 5;
    // The sum is checked against INT_MAX before it is made, so a count that would wrap the
    // capacity is reported as out of memory.
    if (pEas->capacity > INT_MAX - count) {
        KEST_SET_ERROR(KLIB_ERR_OUT_OF_MEMORY);
        return -1;
    }
    // A handle still sharing its table's entries gets its own copy first, because realloc must not
    // touch the array inside the table's block.
    if (kest::sdk::ea::handle_unshare(pEas) != 0) return -1;
    const int capacity = pEas->capacity + count;
    void *grown = kest::core::mem_realloc(pEas->entries, static_cast<std::size_t>(capacity) * sizeof(KEST_EAS_ENTRY));
    if (!grown) {
        KEST_SET_ERROR(KLIB_ERR_OUT_OF_MEMORY);
        return -1;
    }
    pEas->entries = static_cast<KEST_EAS_ENTRY *>(grown);
    std::memset(pEas->entries + pEas->capacity, 0, static_cast<std::size_t>(count) * sizeof(KEST_EAS_ENTRY));
    pEas->capacity = capacity;
    return 0;
}
