/*
 * Linear search for the first exact, case-sensitive name match; the entry returned stays owned by
 * the list. Null arguments or no match give null with an error set.
 */
#include "firewall_internal.h"

extern "C" KEST_FW_SERVICE *KESTFirewallServiceFind(KEST_FW_SERVICE *pList, const char *szName) noexcept {
    if (!pList || !szName) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        KEST_LOG_ERR("Bad parameters");
        return nullptr;
    }
    for (KEST_FW_SERVICE *s = pList; s; s = s->next)
        if (std::strcmp(s->name, szName) == 0) return s;
    KEST_SET_ERROR(KLIB_ERR_NOT_FOUND);
    return nullptr;
}
