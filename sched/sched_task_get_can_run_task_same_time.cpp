/*
 * Gives 1 only when canRunTaskSameTime is exactly 1, otherwise 0.
 */
#include "sched_internal.h"

KEST_SCHED_IS_GETTER(KESTSchedTaskGetCanRunTaskSameTime, canRunTaskSameTime == 1)
