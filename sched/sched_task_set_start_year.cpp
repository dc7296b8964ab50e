/*
 * KESTSchedTaskSetStartYear, made by KEST_SCHED_VALUE_SETTER for startYear, as unsigned long.
 */
#include "sched_internal.h"

KEST_SCHED_VALUE_SETTER(KESTSchedTaskSetStartYear, startYear, unsigned long)
