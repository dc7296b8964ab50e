/*
 * Reads next before each node is freed.
 */
#include <cstdlib>

#include "volume_internal.h"

extern "C" void KESTMountVolInfoListFree(KESTVOLINFOLIST *pList) noexcept {
    while (pList) {
        KESTVOLINFOLIST *next = pList->next;
        std::free(pList);
        pList = next;
    }
}
