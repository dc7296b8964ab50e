/*
 * Frees an NFS rule together with every client on its linked list; null does nothing.
 */
#include "kestmem.hpp"
#include "share_internal.h"

extern "C" void KESTNFSRuleFree(KEST_NFS_RULE *pRule) noexcept {
    if (!pRule) return;
    // Each client's successor is saved before the client is freed, since its pNext cannot be read
    // afterwards.
    for (KEST_NFS_CLIENT *c = pRule->pClient; c;) {
        KEST_NFS_CLIENT *next = c->pNext;
        kest::core::mem_free(c);
        c = next;
    }
    kest::core::mem_free(pRule);
}
