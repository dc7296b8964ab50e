/*
 * Appends one node at the tail of a singly linked space list, dropping whatever followed the node;
 * an empty list takes it as head.
 */
#include "space_internal.h"

extern "C" int KESTSpaceInfoPush(SPACE_INFO **ppList, SPACE_INFO *pInfo) noexcept {
    if (!ppList || !pInfo) {
        KEST_LOG_ERR("Bad parameters");
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    pInfo->next = nullptr;
    SPACE_INFO **tail = ppList;
    while (*tail) tail = &(*tail)->next;
    *tail = pInfo;
    return 0;
}
