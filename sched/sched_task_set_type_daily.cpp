/*
 * KESTSchedTaskSetTypeDaily, made by KEST_SCHED_TYPE_SETTER with KEST_SCHED_TYPE_DAILY.
 */
#include "sched_internal.h"

KEST_SCHED_TYPE_SETTER(KESTSchedTaskSetTypeDaily, KEST_SCHED_TYPE_DAILY)
