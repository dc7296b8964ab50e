#include "sched_internal.h"

// Gives 1 only when the task's id is -1, otherwise 0.
KEST_SCHED_IS_GETTER(KESTSchedTaskIsNew, id == -1)
