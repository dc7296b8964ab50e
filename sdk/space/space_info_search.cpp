/*
 * Finds the first listed space that a filter matches, and tests list membership by path through
 * that same search. The results are 1 found, 0 not found, and -1 without a filter.
 */
#include "space_internal.h"

extern "C" int KESTSpaceInfoSearch(SPACE_INFO *pList, const SPACE_FILTER *pFilter, SPACE_INFO **ppFound) noexcept {
    if (!pFilter) {
        KEST_LOG_ERR("Bad parameters");
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    for (SPACE_INFO *s = pList; s; s = s->next) {
        if (KESTSpaceFilterMatch(pFilter, s) != 1) continue;
        if (ppFound) *ppFound = s;
        return 1;
    }
    if (ppFound) *ppFound = nullptr;
    return 0;
}

// A null pInfo, or a null list, yields 0. The search error cannot occur here because the filter is
// local.
extern "C" int KESTSpaceInfoListHas(SPACE_INFO *pList, const SPACE_INFO *pInfo) noexcept {
    if (!pInfo) return 0;
    SPACE_FILTER filter{};
    filter.szPath = pInfo->szPath;
    return KESTSpaceInfoSearch(pList, &filter, nullptr) == 1 ? 1 : 0;
}
