/*
 * KESTSchedTaskSetTypeYearly, made by KEST_SCHED_TYPE_SETTER with KEST_SCHED_TYPE_YEARLY.
 */
#include "sched_internal.h"

KEST_SCHED_TYPE_SETTER(KESTSchedTaskSetTypeYearly, KEST_SCHED_TYPE_YEARLY)
