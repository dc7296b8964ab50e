#include "sched_internal.h"

// Copies startDay into *pVal, converted to unsigned long.
KEST_SCHED_VALUE_GETTER(KESTSchedTaskGetStartDay, startDay, unsigned long)
