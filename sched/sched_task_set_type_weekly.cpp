/*
 * KESTSchedTaskSetTypeWeekly, made by KEST_SCHED_TYPE_SETTER with KEST_SCHED_TYPE_WEEKLY.
 */
#include "sched_internal.h"

KEST_SCHED_TYPE_SETTER(KESTSchedTaskSetTypeWeekly, KEST_SCHED_TYPE_WEEKLY)
