/*
 * KESTSchedTaskSetTypeOnce, made by KEST_SCHED_TYPE_SETTER with KEST_SCHED_TYPE_ONCE.
 */
#include "sched_internal.h"

KEST_SCHED_TYPE_SETTER(KESTSchedTaskSetTypeOnce, KEST_SCHED_TYPE_ONCE)
