#include "sched_internal.h"

// Copies runHour into *pVal, converted to unsigned long.
KEST_SCHED_VALUE_GETTER(KESTSchedTaskGetRunHour, runHour, unsigned long)
