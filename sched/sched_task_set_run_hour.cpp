/*
 * KESTSchedTaskSetRunHour, made by KEST_SCHED_VALUE_SETTER for runHour, as unsigned long.
 */
#include "sched_internal.h"

KEST_SCHED_VALUE_SETTER(KESTSchedTaskSetRunHour, runHour, unsigned long)
