/*
 * Frees each entry of the chain with its destination and source port lists; null does nothing.
 */
#include "firewall_internal.h"

extern "C" void KESTFirewallServiceListFree(KEST_FW_SERVICE *pList) noexcept {
    while (pList) {
        KEST_FW_SERVICE *next = pList->next;
        KLIBCSzListFree(pList->dst.ports);
        KLIBCSzListFree(pList->src.ports);
        kest::core::mem_free(pList);
        pList = next;
    }
}
