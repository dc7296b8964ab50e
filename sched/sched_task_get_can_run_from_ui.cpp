/*
 * Gives 1 only when canRunFromUi is exactly 1, otherwise 0.
 */
#include "sched_internal.h"

KEST_SCHED_IS_GETTER(KESTSchedTaskGetCanRunFromUi, canRunFromUi == 1)
