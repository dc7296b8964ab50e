#include "sched_internal.h"

// Copies lastWorkHour into *pVal, converted to unsigned long.
KEST_SCHED_VALUE_GETTER(KESTSchedTaskGetLastWorkHour, lastWorkHour, unsigned long)
