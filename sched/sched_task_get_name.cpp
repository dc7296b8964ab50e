#include "sched_internal.h"

// Copies the name into szBuf, cut to cbBuf - 1 characters.
KEST_SCHED_TEXT_GETTER(KESTSchedTaskGetName, name)
