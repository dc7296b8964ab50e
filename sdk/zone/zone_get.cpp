/*
 * Reads the zone name kept under the timezone key of the info file while holding that file's
 * shared lock; KESTZoneGet takes the lock, zone_get checks the arguments, reads and copies, and
 * the lock is released whatever the read gave.
 */
#include <cstring>

#include "zone_internal.h"

namespace {

using namespace kest::sdk::zone;

int zone_get(char *szZone, int cbZone, int *pLength) {
    if ((!szZone && cbZone != 0) || !pLength) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    char zone[kZoneNameMax + 1];
    const int size = KLIBCFileGetKeyValue(KLIB_INFO_FILE, kZoneKey, zone, sizeof zone, 0);
    if (size <= 0) return -1;
    *pLength = size;
    // A null buffer with cbZone 0 only asks for the length, and *pLength is already set.
    if (!szZone) return 0;
    if (cbZone < size) {
        KEST_SET_ERROR(KLIB_ERR_BUF_TOO_SMALL);
        return -1;
    }
    std::memcpy(szZone, zone, static_cast<std::size_t>(size));
    return 0;
}

}  // namespace

extern "C" int KESTZoneGet(char *szZone, int cbZone, int *pLength) noexcept {
    if (KLIBCFileLock(kLockShared, kLockSeconds) != 0) {
        KEST_SET_ERROR(KLIB_ERR_LOCK_FAILED);
        return -1;
    }
    int result = zone_get(szZone, cbZone, pLength);
    if (KLIBCFileUnlock(KLIB_LOCK_KESTINFO) != 0) {
        KEST_SET_ERROR(KLIB_ERR_UNLOCK_FAILED);
        result = -1;
    }
    return result;
}
