/*
 * Tests bit fsType of mask. An empty mask answers 0 before fsType is checked against 0 to 6.
 */
#include "service_internal.h"

extern "C" int KESTServiceFSTypeMaskTest(int fsType, int mask) noexcept {
    if (mask == 0) return 0;
    if (fsType < 0 || fsType > 6) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    return (mask >> fsType) & 1;
}
