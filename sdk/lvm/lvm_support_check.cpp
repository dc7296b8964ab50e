/*
 * Answers 1 when the configuration supports RAID, else 0.
 */
#include "lvm_internal.h"

extern "C" int KESTLvmSupportCheck(void) noexcept { return KLIBCConfSupportRaid() ? 1 : 0; }
