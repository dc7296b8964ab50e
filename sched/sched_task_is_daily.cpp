#include "sched_internal.h"

// Gives 1 only when the type is KEST_SCHED_TYPE_DAILY, otherwise 0.
KEST_SCHED_IS_GETTER(KESTSchedTaskIsDaily, type == KEST_SCHED_TYPE_DAILY)
