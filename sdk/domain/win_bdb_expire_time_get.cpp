/*
 * Reads the expire-time record of an account name database into a buffer the caller frees with
 * KLIBCBdbFree.
 */
#include "domain_list_internal.h"

extern "C" int KESTWinBdbExpireTimeGet(KLIB_BDB *pNameDb, void **ppValue) noexcept {
    KEST_CHECK_PTR(pNameDb, -1);
    KEST_CHECK_PTR(ppValue, -1);
    std::size_t size = 0;
    *ppValue = nullptr;
    if (KLIBCBdbGet(pNameDb, kest::sdk::domain::kExpireTimeKey, kest::sdk::domain::kExpireTimeKeyLen, ppValue,
                    &size) != 0) {
        // On failure any buffer the read produced is freed and the pointer reset, so the caller
        // never has one to free.
        KLIBCBdbFree(*ppValue);
        *ppValue = nullptr;
        return -1;
    }
    return 0;
}
