/*
 * KESTSchedTaskSetRepeatHour, made by KEST_SCHED_VALUE_SETTER for repeatHour, as unsigned long.
 */
#include "sched_internal.h"

KEST_SCHED_VALUE_SETTER(KESTSchedTaskSetRepeatHour, repeatHour, unsigned long)
