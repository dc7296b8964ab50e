#include "sched_internal.h"

// Gives 1 only when simpleEditForm is exactly 1, otherwise 0.
KEST_SCHED_IS_GETTER(KESTSchedTaskGetSimpleEditForm, simpleEditForm == 1)
