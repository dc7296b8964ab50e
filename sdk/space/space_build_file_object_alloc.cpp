/*
 * Allocates, frees and links SPACE_BUILD_OBJECT records, each owning two 64-entry string lists.
 * Free walks and releases the whole chain from the node it is given. Push keeps the first object
 * as head and inserts each later one directly after it, so pushing A, B and C yields A, C, B.
 */
#include "kestmem.hpp"
#include "space_internal.h"

extern "C" SPACE_BUILD_OBJECT *KESTSpaceBuildFileObjectAlloc(void) noexcept {
    auto *o = static_cast<SPACE_BUILD_OBJECT *>(kest::core::mem_calloc(1, sizeof(SPACE_BUILD_OBJECT)));
    if (!o) {
        KEST_LOG_ERR("Failed to alloc space building object, errno=%m");
        KEST_SET_ERROR(KLIB_ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    o->pBuildingDevices = KLIBCSzListAlloc(64);
    o->pDisks = KLIBCSzListAlloc(64);
    if (!o->pBuildingDevices || !o->pDisks) {
        KEST_LOG_ERR("Failed to alloc space building device, errno=0x%X", static_cast<unsigned>(KLIBCErrorGet()));
        // Both lists are released because either one alone may have been allocated.
        KLIBCSzListFree(o->pBuildingDevices);
        KLIBCSzListFree(o->pDisks);
        kest::core::mem_free(o);
        KEST_SET_ERROR(KLIB_ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    return o;
}

extern "C" void KESTSpaceBuildFileObjectFree(SPACE_BUILD_OBJECT *pChain) noexcept {
    while (pChain) {
        // next is read before the node is freed.
        SPACE_BUILD_OBJECT *next = pChain->next;
        KLIBCSzListFree(pChain->pBuildingDevices);
        KLIBCSzListFree(pChain->pDisks);
        kest::core::mem_free(pChain);
        pChain = next;
    }
}

extern "C" int KESTSpaceBuildFileObjectPush(SPACE_BUILD_OBJECT **ppChain, SPACE_BUILD_OBJECT *pObject) noexcept {
    if (!ppChain || !pObject) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    if (!*ppChain) {
        pObject->next = nullptr;
        *ppChain = pObject;
        return 0;
    }
    pObject->next = (*ppChain)->next;
    (*ppChain)->next = pObject;
    return 0;
}
