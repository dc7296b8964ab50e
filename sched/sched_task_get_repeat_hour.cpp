#include "sched_internal.h"

// Copies repeatHour into *pVal, converted to unsigned long.
KEST_SCHED_VALUE_GETTER(KESTSchedTaskGetRepeatHour, repeatHour, unsigned long)
