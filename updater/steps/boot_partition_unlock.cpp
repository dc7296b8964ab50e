/*
 * Takes the boot lock and mounts the boot partition at the shared mount point.
 */
#include "internal.h"

extern "C" int KESTBootPartitionUnlock(void) noexcept { return KESTBootILock(KEST_BOOT_DEVICE, 1); }
