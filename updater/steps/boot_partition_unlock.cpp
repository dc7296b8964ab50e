#include "internal.h"

extern "C" int KESTBootPartitionUnlock(void) { return KESTBootILock(KEST_BOOT_DEVICE, 1); }
