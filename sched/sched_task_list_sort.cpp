/*
 * Finds the catalogue row whose key equals szKey and sorts the list by that row. An empty list
 * returns 0 before the key is checked, and an unknown key gives -1 with no error set.
 */
#include <cstring>

#include "sched_internal.h"

using namespace kest::sched;

extern "C" int KESTSchedTaskListSort(KEST_SCHED_TASK **pTaskList, const char *szKey, int order) noexcept {
    KEST_CHECK_PTR(pTaskList, -1);
    KEST_CHECK_TEXT(nullptr != szKey, "NULL != szKey", -1);
    if (!*pTaskList) return 0;
    for (int row = 0; kParamTable[row].key; ++row)
        if (std::strcmp(kParamTable[row].key, szKey) == 0) return KESTSchedTaskListSortByParam(pTaskList, row, order);
    return -1;
}
