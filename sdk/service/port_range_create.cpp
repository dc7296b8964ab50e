/*
 * Allocates a zeroed, empty port-range set; if the allocation fails, it sets the out-of-memory
 * code and returns nullptr.
 */
#include "port_range_internal.h"

using namespace kest::sdk::service;

extern "C" KLIB_PORT_RANGE *KLIBPortRangeCreate(void) noexcept {
    auto *set = alloc_record<KLIB_PORT_RANGE>();
    if (!set) {
        KEST_SET_ERROR(KLIB_ERR_OUT_OF_MEMORY);
        KEST_LOG_ERR("Out of memory");
    }
    return set;
}
