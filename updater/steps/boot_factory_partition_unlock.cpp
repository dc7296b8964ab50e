/*
 * Takes the boot lock and mounts the factory partition at the boot mount point.
 */
#include "internal.h"

extern "C" int KESTBootFactoryPartitionUnlock(void) noexcept { return KESTBootILock(KEST_BOOT_FACTORY_DEV, 1); }
