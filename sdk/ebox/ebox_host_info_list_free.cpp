/*
 * Frees a host-info list record by record: first the chain of extra handles hanging from each
 * record's handle.pLink, then its device list, then the record itself. A null list does nothing.
 */
#include "ebox_internal.h"
#include "kestmem.hpp"

extern "C" void KESTEBoxHostInfoListFree(KEST_EBOX_HOST_INFO *pList) noexcept {
    while (pList) {
        KEST_EBOX_HOST_INFO *next = pList->pNext;
        for (KEST_EBOX_HANDLE *node = pList->handle.pLink; node;) {
            KEST_EBOX_HANDLE *after = node->pLink;
            kest::core::mem_free(node);
            node = after;
        }
        if (pList->pDeviceList) KLIBCSzListFree(pList->pDeviceList);
        kest::core::mem_free(pList);
        pList = next;
    }
}
