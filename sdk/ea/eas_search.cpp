#include <cstring>

#include "ea_internal.h"

extern "C" int KESTEASSearch(const KEST_EAS *pEas, const char *szName) noexcept {
    if (pEas && szName) {
        for (int i = pEas->header.attrCount - 1; i >= 0; --i) {
            const char *n = pEas->entries[i].name;
            if (n && std::strcmp(n, szName) == 0) return i;
        }
    }
    KEST_SET_ERROR(KLIB_ERR_NOT_FOUND);
    return -1;
}
