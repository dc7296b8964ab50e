/*
 * Frees every record of a host list with its two strings; a null list does nothing.
 */
#include "service_conf_internal.h"

extern "C" void KESTServiceVHostInfoFree(KEST_VHOST_INFO *pList) noexcept {
    while (pList) {
        KEST_VHOST_INFO *next = pList->next;
        kest::core::mem_free(pList->server_name);
        kest::core::mem_free(pList->folder);
        kest::core::mem_free(pList);
        pList = next;
    }
}
