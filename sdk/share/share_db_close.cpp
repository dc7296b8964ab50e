#include "kestmem.hpp"
#include "share_internal.h"

extern "C" int KESTShareDBClose(KEST_SHARE_DB *pDb) noexcept {
    if (!pDb) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    // Changes never dumped go with an unpublished copy.
    kest::sdk::share::close_handle(pDb->pDb);
    pDb->pDb = nullptr;
    kest::core::mem_free(pDb);
    return 0;
}
