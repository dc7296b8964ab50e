/*
 * Gives 1 only when canEditOwner is exactly 1, otherwise 0.
 */
#include "sched_internal.h"

KEST_SCHED_IS_GETTER(KESTSchedTaskGetCanEditOwner, canEditOwner == 1)
