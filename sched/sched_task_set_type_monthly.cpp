/*
 * KESTSchedTaskSetTypeMonthly, made by KEST_SCHED_TYPE_SETTER with KEST_SCHED_TYPE_MONTHLY.
 */
#include "sched_internal.h"

KEST_SCHED_TYPE_SETTER(KESTSchedTaskSetTypeMonthly, KEST_SCHED_TYPE_MONTHLY)
