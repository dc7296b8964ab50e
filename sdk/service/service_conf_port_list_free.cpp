/*
 * Frees each element of a port list in turn, reading next before the free; null is accepted.
 */
#include "service_conf_internal.h"

extern "C" void KESTServiceConfPortListFree(KEST_SERVICE_CONF_PORT *pList) noexcept {
    while (pList) {
        KEST_SERVICE_CONF_PORT *next = pList->next;
        kest::core::mem_free(pList);
        pList = next;
    }
}
