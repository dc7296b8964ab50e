/*
 * Stores a list under a name as a unique entry, through KLIBCListDBStore with unique set to 1.
 */
#include "internal.h"

extern "C" int KLIBCListDBSet(KLIB_BDB *pDb, const char *szName, const KLIB_SZ_LIST *pList) noexcept {
    return KLIBCListDBStore(pDb, szName, pList, 1);
}
