/*
 * Removes the last item through list_remove; a null or empty list returns nullptr.
 */
#include "list/sz_list_internal.h"

using namespace kest::core;

extern "C" const char *KLIBCSzListPop(KLIB_SZ_LIST *list) noexcept {
    KEST_CHECK_PTR(list, nullptr);
    KEST_CHECK_ARG(0 < list->nItem, nullptr);
    return list_remove(list, list->nItem - 1);
}
