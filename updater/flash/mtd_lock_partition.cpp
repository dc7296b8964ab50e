/*
 * Locks a whole MTD device through KESTMTDILock with blLock 1.
 */
#include "flash/flash_internal.h"

extern "C" int KESTMTDLockPartition(const char *szDevice) noexcept { return KESTMTDILock(szDevice, 1); }
