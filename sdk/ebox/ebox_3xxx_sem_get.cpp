#include "ebox_internal.h"
#include "kestsem.hpp"

// Only root drives units: a set anyone else could reach would let them hold
// a host's lock forever or post it and break the exclusion.
extern "C" int KESTEBox3xxxSemGet(KEST_EBOX_HANDLE *pHandle, int *pSemId) noexcept {
    KEST_CHECK_PTR(pHandle, 0);
    KEST_CHECK_PTR(pSemId, 0);
    const key_t key = static_cast<key_t>(kest::ebox::kSemKeyBase + pHandle->hostNum);
    const kest::SemSet set = kest::sem_root_get(key);
    if (set.id < 0) {
        KEST_SET_ERROR(KLIB_ERR_LOCK_FAILED);
        return 0;
    }
    *pSemId = set.id;
    return 1;
}
