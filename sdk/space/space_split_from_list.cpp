/*
 * Unlinks pInfo from the list at *ppList and returns it with next cleared. Returns null when pInfo
 * is absent, and head and middle entries unlink the same way.
 */
#include "space_internal.h"

extern "C" SPACE_INFO *KESTSpaceSplitFromList(SPACE_INFO **ppList, SPACE_INFO *pInfo) noexcept {
    if (!ppList || !pInfo) {
        KEST_LOG_ERR("bad parameters");
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return nullptr;
    }
    for (SPACE_INFO **p = ppList; *p; p = &(*p)->next) {
        if (*p != pInfo) continue;
        *p = pInfo->next;
        pInfo->next = nullptr;
        return pInfo;
    }
    return nullptr;
}
