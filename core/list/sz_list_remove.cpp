/*
 * Removes the item at index through list_remove once the pointer is checked and index lies within
 * 0 to nItem - 1; otherwise returns nullptr.
 */
#include "list/sz_list_internal.h"

using namespace kest::core;

extern "C" const char *KLIBCSzListRemove(KLIB_SZ_LIST *list, int index) noexcept {
    KEST_CHECK_PTR(list, nullptr);
    KEST_CHECK_ARG(0 < list->nItem, nullptr);
    KEST_CHECK_ARG(0 <= index && index < list->nItem, nullptr);
    return list_remove(list, index);
}
