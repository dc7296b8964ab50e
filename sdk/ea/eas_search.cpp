/*
 * Gives the index of the last entry with a name; null arguments or no match report
 * KLIB_ERR_NOT_FOUND.
 */
#include "ea_internal.h"
#include "eas_index.h"

extern "C" int KESTEASSearch(const KEST_EAS *pEas, const char *szName) noexcept {
    if (pEas && szName) {
        const int i = kest::sdk::ea::handle_find(pEas, szName);
        if (i >= 0) return i;
    }
    KEST_SET_ERROR(KLIB_ERR_NOT_FOUND);
    return -1;
}
