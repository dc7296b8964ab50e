/*
 * KESTSchedTaskSetStartDay, made by KEST_SCHED_VALUE_SETTER for startDay, as unsigned long.
 */
#include "sched_internal.h"

KEST_SCHED_VALUE_SETTER(KESTSchedTaskSetStartDay, startDay, unsigned long)
