#include "port_range_internal.h"

using namespace kest::sdk::service;

extern "C" int KLIBPortRangeJoin(KLIB_PORT_RANGE *pDst, const KLIB_PORT_RANGE *pSrc) noexcept {
    if (!pDst || !pSrc) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        KEST_LOG_ERR("Bad parameters.");
        return -1;
    }
    // The source may be the destination: walk a snapshot of its ranges.
    if (pDst == pSrc) return 0;
    for (const KEST_SERVICE_CONF_PORT *r = pSrc->head; r; r = r->next) {
        if (port_range_add(pDst, r->from, r->to) != 0) {
            KEST_LOG_ERR("Failed to KLIBPortRangeAdd().");
            return -1;
        }
    }
    return 0;
}
