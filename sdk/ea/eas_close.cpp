/*
 * Closes a handle: it drops the lock, frees what the handle owns, releases its table reference and
 * destroys the record.
 */
#include "ea_internal.h"
#include "eas_index.h"
#include "kestmem.hpp"

using namespace kest::sdk::ea;

extern "C" int KESTEASClose(KEST_EAS *pEas) noexcept {
    if (!pEas) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    int rc = 0;
    // A failed unlock makes the result -1, but the handle is still freed.
    if (pEas->lock != KEST_EAS_LOCK_NONE && pEas->fd >= 0 && KESTEASLockSet(pEas, KEST_EAS_LOCK_NONE) != 0) rc = -1;
    EasHandle *hd = handle_of(pEas);
    // While shared, the entries are the table's and go with it in table_release. Only names lying
    // outside the table's bytes are freed one by one.
    if (pEas->entries && !hd->shared) {
        for (int i = 0; i < pEas->capacity; ++i)
            if (handle_owns_name(pEas, pEas->entries[i].name)) kest::core::mem_free(pEas->entries[i].name);
        kest::core::mem_free(pEas->entries);
    }
    table_release(hd->table);
    hd->~EasHandle();
    kest::core::mem_free(hd);
    return rc;
}
