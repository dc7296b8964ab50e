/*
 * Copies the task's back-end id into *pVal; a NULL pointer gives -1.
 */
#include "sched_internal.h"

KEST_SCHED_VALUE_GETTER(KESTSchedTaskGetBackend, backend, int)
