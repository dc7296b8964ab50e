/*
 * Releases the list's single block; its items point into it, so none of them outlives this call.
 */
#include "list/sz_list_internal.h"

extern "C" void KLIBCSzListFree(KLIB_SZ_LIST *list) noexcept { kest::core::mem_free(list); }
