/*
 * Locks or unlocks, depending on blLock, the two listed partitions in turn, stopping at the first
 * one that cannot be found or changed; any earlier one stays changed.
 */
#include "flash/flash_internal.h"

extern "C" int UPDTLockAll(int blLock) noexcept {
    for (const char *part : {"RedBoot Config", "FIS Directory"}) {
        char dev[32];
        if (SzUPDTGetDeviceByName(part, dev, sizeof dev) != 0) return -1;
        if (blLock) {
            if (KESTMTDLockPartition(dev) != 0) {
                KEST_LOG_BARE(LOG_ERR, "%s: KESTMTDLockPartition(%s) fail", __func__, part);
                return -1;
            }
        } else if (KESTMTDUnlockPartition(dev) != 0) {
            KEST_LOG_BARE(LOG_ERR, "%s: KESTMTDUnlockPartition(%s) fail", __func__, part);
            return -1;
        }
    }
    return 0;
}
