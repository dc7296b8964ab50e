/*
 * KESTSchedTaskSetOwner, made by KEST_SCHED_VALUE_SETTER for owner, as unsigned long.
 */
#include "sched_internal.h"

KEST_SCHED_VALUE_SETTER(KESTSchedTaskSetOwner, owner, unsigned long)
