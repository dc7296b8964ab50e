#include "volume_internal.h"

extern "C" KESTVOLINFOLIST *KESTMountVolInfoListSort(KESTVOLINFOLIST *pList) noexcept {
    // Exchange sort of adjacent nodes: only a strictly greater number moves
    // back, so volumes of one number keep their order.
    bool swapped = true;
    while (swapped) {
        swapped = false;
        for (KESTVOLINFOLIST **link = &pList; *link && (*link)->next; link = &(*link)->next) {
            KESTVOLINFOLIST *a = *link;
            KESTVOLINFOLIST *b = a->next;
            if (a->number <= b->number) continue;
            a->next = b->next;
            b->next = a;
            *link = b;
            swapped = true;
        }
    }
    return pList;
}
