#include "internal.h"

extern "C" int KESTBootFactoryPartitionLock(void) { return KESTBootILock(KEST_BOOT_FACTORY_DEV, 0); }
