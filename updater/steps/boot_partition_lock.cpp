#include "internal.h"

extern "C" int KESTBootPartitionLock(void) { return KESTBootILock(KEST_BOOT_DEVICE, 0); }
