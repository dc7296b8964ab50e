/*
 * Walks a configuration list, freeing each record's section list and then the record; null is
 * accepted.
 */
#include "service_conf_internal.h"

extern "C" void KESTServiceConfListFree(KEST_SERVICE_CONF *pList) noexcept {
    while (pList) {
        KEST_SERVICE_CONF *next = pList->next;
        KESTServiceConfSectionListFree(pList->sections);
        kest::core::mem_free(pList);
        pList = next;
    }
}
