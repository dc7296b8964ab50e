#include <algorithm>

#include "port_range_internal.h"

using namespace kest::sdk::service;

extern "C" int KLIBPortRangeAdd(KLIB_PORT_RANGE *pSet, KEST_SERVICE_CONF_PORT *pPort) noexcept {
    if (!pSet || !pPort) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        KEST_LOG_ERR("Bad parameters.");
        return -1;
    }
    if (!pPort->is_range) pPort->to = pPort->from;
    // A range given high end first would break the order of the set.
    const int from = std::min(pPort->from, pPort->to);
    int to = std::max(pPort->from, pPort->to);

    // Compared unsigned, so that the range ending at the top port never
    // counts as touching anything after it.
    KEST_SERVICE_CONF_PORT **link = &pSet->head;
    while (*link && static_cast<unsigned>((*link)->to) + 1u < static_cast<unsigned>(from)) link = &(*link)->next;

    auto *range = alloc_record<KEST_SERVICE_CONF_PORT>();
    if (!range) {
        KEST_SET_ERROR(KLIB_ERR_OUT_OF_MEMORY);
        KEST_LOG_ERR("Out of memory");
        return -1;
    }
    KEST_SERVICE_CONF_PORT *p = *link;
    range->from = p ? std::min(from, p->from) : from;
    ++pSet->count;
    while (p && static_cast<unsigned>(to) + 1u >= static_cast<unsigned>(p->from)) {
        to = std::max(to, p->to);
        KEST_SERVICE_CONF_PORT *next = p->next;
        kest::core::mem_free(p);
        --pSet->count;
        p = next;
    }
    range->to = to;
    range->is_range = range->from != range->to;
    range->next = p;
    *link = range;
    return 0;
}

namespace kest::sdk::service {

int port_range_add(KLIB_PORT_RANGE *set, int from, int to) noexcept {
    KEST_SERVICE_CONF_PORT port{};
    port.is_range = 1;
    port.from = from;
    port.to = to;
    return KLIBPortRangeAdd(set, &port);
}

}  // namespace kest::sdk::service
