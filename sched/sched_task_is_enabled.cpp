#include "sched_internal.h"

// Gives 1 only when the state is KEST_SCHED_STATE_ENABLED, otherwise 0.
KEST_SCHED_IS_GETTER(KESTSchedTaskIsEnabled, state == KEST_SCHED_STATE_ENABLED)
