/*
 * Unlocks a whole MTD device through KESTMTDILock with blLock 0.
 */
#include "flash/flash_internal.h"

extern "C" int KESTMTDUnlockPartition(const char *szDevice) noexcept { return KESTMTDILock(szDevice, 0); }
