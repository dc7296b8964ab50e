/*
 * KESTSchedTaskSetCanDeleteFromUi, made by KEST_SCHED_FLAG_SETTER for canDeleteFromUi.
 */
#include "sched_internal.h"

KEST_SCHED_FLAG_SETTER(KESTSchedTaskSetCanDeleteFromUi, canDeleteFromUi)
