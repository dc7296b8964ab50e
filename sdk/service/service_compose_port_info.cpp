/*
 * Validates one port description and pushes a freshly allocated copy of it onto the front of a
 * caller's list.
 */
#include "service_conf_internal.h"

using namespace kest::sdk::service;

extern "C" int KESTServiceComposePortInfo(KEST_SERVICE_CONF_PORT port, KEST_SERVICE_CONF_PORT **ppList) noexcept {
    // The unsigned casts make negative direction or is_range values fail the "at most 1" test; at
    // least one of TCP or UDP must be set; and only a range is checked for running backwards.
    const bool bad = !ppList || static_cast<unsigned>(port.direction) > 1 || static_cast<unsigned>(port.is_range) > 1 ||
                     (port.protocol & (KEST_SERVICE_PROTO_TCP | KEST_SERVICE_PROTO_UDP)) == 0 ||
                     (port.is_range && port.to < port.from);
    if (bad) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        KEST_LOG_ERR("Bad Parameters!" KEST_ERR_FMT, KEST_ERR_ARGS);
        return -1;
    }
    auto *p = alloc_record<KEST_SERVICE_CONF_PORT>();
    if (!p) {
        KEST_SET_ERROR(KLIB_ERR_OUT_OF_MEMORY);
        KEST_LOG_ERR("Failed to allocate KEST_SERVICE_CONF_PORT! " KEST_ERR_FMT, KEST_ERR_ARGS);
        return -1;
    }
    p->direction = port.direction;
    p->is_range = port.is_range;
    p->protocol = port.protocol;
    p->from = port.from;
    p->to = port.to;
    // The port is prepended, so the list holds entries newest first; the input's own next pointer
    // is never copied.
    p->next = *ppList;
    *ppList = p;
    return 0;
}
