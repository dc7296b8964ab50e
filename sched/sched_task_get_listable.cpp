#include "sched_internal.h"

// Gives 1 only when listable is exactly 1, otherwise 0.
KEST_SCHED_IS_GETTER(KESTSchedTaskGetListable, listable == 1)
