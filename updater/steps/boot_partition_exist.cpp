#include "internal.h"

// Every x86 model of this platform boots from the two boot partitions.
extern "C" int KESTBootPartitionExist(void) noexcept { return 1; }
