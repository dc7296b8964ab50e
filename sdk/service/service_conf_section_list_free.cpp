/*
 * Walks a section list and frees each record's source and destination port lists before the record
 * itself, reading next before the free.
 */
#include "service_conf_internal.h"

extern "C" void KESTServiceConfSectionListFree(KEST_SERVICE_CONF_SECTION *pList) noexcept {
    while (pList) {
        KEST_SERVICE_CONF_SECTION *next = pList->next;
        KESTServiceConfPortListFree(pList->src);
        KESTServiceConfPortListFree(pList->dst);
        kest::core::mem_free(pList);
        pList = next;
    }
}
