#include "internal.h"
#include "kestsem.hpp"

// Root's alone (0600): a set others could post would let two installations
// write the boot partitions at once.
extern "C" int KESTBootSemGet(int *pSemId) noexcept {
    if (!pSemId) return 0;
    const kest::SemSet set = kest::sem_root_get(KEST_BOOT_SEM_KEY);
    if (set.id < 0) return 0;
    *pSemId = set.id;
    return 1;
}
