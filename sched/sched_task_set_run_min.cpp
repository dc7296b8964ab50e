/*
 * KESTSchedTaskSetRunMin, made by KEST_SCHED_VALUE_SETTER for runMin, as unsigned long.
 */
#include "sched_internal.h"

KEST_SCHED_VALUE_SETTER(KESTSchedTaskSetRunMin, runMin, unsigned long)
