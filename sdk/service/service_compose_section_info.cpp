/*
 * Deep-copies a service section, including its src and dst port lists, and pushes the copy onto
 * the front of a caller's section list. Each text field is copied at its full size minus one byte
 * into a zeroed record, so its last byte stays zero and the copy ends terminated. If any
 * allocation fails, the new section is discarded and the caller's list is left as it was.
 */
#include "service_conf_internal.h"

using namespace kest::sdk::service;

namespace {

// An element-by-element copy in the same order; false (nothing kept) on
// failure.
bool copy_ports(const KEST_SERVICE_CONF_PORT *from, KEST_SERVICE_CONF_PORT **to) {
    // tail always points at the link where the next copy goes, which keeps the source order in a
    // single walk.
    KEST_SERVICE_CONF_PORT **tail = to;
    for (const KEST_SERVICE_CONF_PORT *p = from; p; p = p->next) {
        auto *c = alloc_record<KEST_SERVICE_CONF_PORT>();
        if (!c) {
            KEST_SET_ERROR(KLIB_ERR_OUT_OF_MEMORY);
            // This drops the copies made so far; *to started null because the owning record was
            // zeroed.
            KESTServiceConfPortListFree(*to);
            *to = nullptr;
            return false;
        }
        *c = *p;
        // The copied next still points into the source list, so it is cleared before linking.
        c->next = nullptr;
        *tail = c;
        tail = &c->next;
    }
    return true;
}

}  // namespace

extern "C" int KESTServiceComposeSectionInfo(const KEST_SERVICE_CONF_SECTION *pSection,
                                             KEST_SERVICE_CONF_SECTION **ppList) noexcept {
    if (!pSection || !ppList) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    auto *s = alloc_record<KEST_SERVICE_CONF_SECTION>();
    if (!s) {
        KEST_SET_ERROR(KLIB_ERR_OUT_OF_MEMORY);
        KEST_LOG_ERR("Failed to allocate KEST_SERVICE_CONF_SECTION! " KEST_ERR_FMT, KEST_ERR_ARGS);
        return -1;
    }
    // The caller's fields need not be terminated.
    std::memcpy(s->name, pSection->name, sizeof s->name - 1);
    std::memcpy(s->title_section, pSection->title_section, sizeof s->title_section - 1);
    std::memcpy(s->title_key, pSection->title_key, sizeof s->title_key - 1);
    std::memcpy(s->title, pSection->title, sizeof s->title - 1);
    std::memcpy(s->desc_section, pSection->desc_section, sizeof s->desc_section - 1);
    std::memcpy(s->desc_key, pSection->desc_key, sizeof s->desc_key - 1);
    std::memcpy(s->desc, pSection->desc, sizeof s->desc - 1);
    s->port_forward = pSection->port_forward;
    // If either port list fails to copy, the whole new section is freed rather than kept
    // half-filled.
    if (!copy_ports(pSection->src, &s->src) || !copy_ports(pSection->dst, &s->dst)) {
        KESTServiceConfSectionListFree(s);
        return -1;
    }
    s->next = *ppList;
    *ppList = s;
    return 0;
}
