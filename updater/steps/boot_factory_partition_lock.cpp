/*
 * Unmounts the factory boot partition and releases the boot hold.
 */
#include "internal.h"

extern "C" int KESTBootFactoryPartitionLock(void) noexcept { return KESTBootILock(KEST_BOOT_FACTORY_DEV, 0); }
