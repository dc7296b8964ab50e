#include "sched_internal.h"

// Copies startYear into *pVal, converted to unsigned long.
KEST_SCHED_VALUE_GETTER(KESTSchedTaskGetStartYear, startYear, unsigned long)
