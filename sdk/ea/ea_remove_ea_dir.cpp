/*
 * C entry for remove_ea_dir_if_empty: a null path fails with KLIB_ERR_INVALID_ARG.
 */
#include "ea_internal.h"
#include "kestguard.hpp"

extern "C" int EARemoveEADir(const char *szPath) noexcept {
    if (!szPath) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    return KEST_GUARDED(-1, kest::sdk::ea::remove_ea_dir_if_empty(szPath));
}
