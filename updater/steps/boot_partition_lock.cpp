/*
 * Unmounts the boot partition and releases the boot hold.
 */
#include "internal.h"

extern "C" int KESTBootPartitionLock(void) noexcept { return KESTBootILock(KEST_BOOT_DEVICE, 0); }
