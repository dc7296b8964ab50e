#include "space_internal.h"

// Updates *pSeen and *pHit from whether type equals wanted. Stage 1 returns 1 on a mismatch and
// sets both flags on a match. Stage 2 returns 1 once something was seen. Stage 3 returns 1 on the
// match and marks later types as hit. Other stages and null flags return 0.
extern "C" int KESTVirtualSpaceImplStageCheck(int stage, int type, int wanted, int *pSeen, int *pHit) noexcept {
    if (!pSeen || !pHit) {
        KEST_LOG_ERR("Bad Parameters");
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return 0;
    }
    const bool at = type == wanted;
    switch (stage) {
    case 1:
        if (!at) return 1;
        *pSeen = 1;
        *pHit = 1;
        return 0;
    case 2:
        if (*pSeen) return 1;
        if (at) *pSeen = 1;
        return 0;
    case 3:
        if (at) {
            *pSeen = 1;
            return 1;
        }
        if (*pSeen) *pHit = 1;
        return 0;
    case 4:
        KEST_LOG_ERR("Unknown stage");
        return 0;
    default:
        return 0;
    }
}
