#include <algorithm>

#include "port_range_internal.h"

using namespace kest::sdk::service;

extern "C" int KLIBPortRangeOverlap(const KLIB_PORT_RANGE *pA, const KLIB_PORT_RANGE *pB,
                                    KLIB_PORT_RANGE *pOut) noexcept {
    if (!pA || !pB || !pOut) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        KEST_LOG_ERR("Bad parameters.");
        return -1;
    }
    // Copy first: pOut may be one of the inputs.
    OwnedPortRange common(KLIBPortRangeCreate());
    if (!common) return -1;
    const KEST_SERVICE_CONF_PORT *b = pB->head;
    for (const KEST_SERVICE_CONF_PORT *a = pA->head; a && b; a = a->next) {
        while (b && b->to < a->from) b = b->next;
        // Every b-range starting inside a; the last one may reach on into
        // the next a-range, so the cursor stays on it.
        for (const KEST_SERVICE_CONF_PORT *c = b; c && c->from <= a->to; c = c->next) {
            if (port_range_add(common.get(), std::max(a->from, c->from), std::min(a->to, c->to)) != 0) return -1;
            if (c->to > a->to) break;
            b = c->next;
        }
    }
    return KLIBPortRangeJoin(pOut, common.get());
}
