/*
 * Allocates, appends and frees SPACE_META chains. Nodes come zeroed from mem_calloc; push clears
 * the new node's next and walks to the tail, so exactly that one node is added, and free releases
 * it and every node after it.
 */
#include "kestmem.hpp"
#include "space_internal.h"

extern "C" SPACE_META *KESTSpaceMetaAlloc(void) noexcept {
    auto *m = static_cast<SPACE_META *>(kest::core::mem_calloc(1, sizeof(SPACE_META)));
    if (!m) KEST_SET_ERROR(KLIB_ERR_OUT_OF_MEMORY);
    return m;
}

extern "C" int KESTSpaceMetaPush(SPACE_META **ppChain, SPACE_META *pMeta) noexcept {
    if (!ppChain || !pMeta) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    pMeta->next = nullptr;
    SPACE_META **tail = ppChain;
    while (*tail) tail = &(*tail)->next;
    *tail = pMeta;
    return 0;
}

extern "C" void KESTSpaceMetaFree(SPACE_META *pChain) noexcept {
    while (pChain) {
        SPACE_META *next = pChain->next;
        kest::core::mem_free(pChain);
        pChain = next;
    }
}
