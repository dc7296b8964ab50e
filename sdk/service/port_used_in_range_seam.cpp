/*
 * Default target of the port look-up pointer: until it is replaced, every call sets the
 * no-such-file code and returns -1.
 */
#include "port_range_internal.h"

namespace kest::sdk::service {

int port_used_not_available(int *, int *, int, int, int) noexcept {
    KEST_SET_ERROR(KLIB_ERR_NO_SUCH_FILE);
    KEST_LOG_ERR("KESTNetGetPortUsedInRange not available" KEST_ERR_FMT, KEST_ERR_ARGS);
    return -1;
}

PortUsedInRangeFn KESTNetGetPortUsedInRange_fn = port_used_not_available;

}  // namespace kest::sdk::service
