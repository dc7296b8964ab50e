/*
 * Finds the row index of a partition name in a flash table, scanning no further than both the
 * table's count and its capacity.
 */
#include <cstring>

#include "flash/flash_internal.h"

extern "C" int GetIdxByName(const UPDT_FLASH_TABLE *pTable, const char *szPart) noexcept {
    if (!pTable || !szPart) return -1;
    for (int i = 0; i < pTable->count && i < UPDT_FLASH_PARTS; ++i)
        if (std::strcmp(pTable->rows[i].part, szPart) == 0) return i;
    KEST_LOG_FN_COLON(LOG_ERR, __func__, "unknown partition name [%s]", szPart);
    return -1;
}
