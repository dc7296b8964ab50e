/*
 * Returns an item's string inside the block (an empty string for a hole), valid until the block
 * moves or is freed.
 */
#include "list/sz_list_internal.h"

extern "C" const char *KLIBCSzListGet(const KLIB_SZ_LIST *list, int index) noexcept {
    KEST_CHECK_PTR(list, nullptr);
    KEST_CHECK_ARG(0 <= index && index < list->nItem, nullptr);
    return list->items[index];
}
