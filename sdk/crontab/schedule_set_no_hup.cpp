/*
 * Writes the schedule through schedule_write alone and returns its result unchanged, leaving crond
 * unsignalled.
 */
#include "crontab_internal.h"

extern "C" int KESTScheduleSetNoHup(const KESTSCHEDULE *pSchedule, int append) noexcept {
    return kest::sdk::crontab::schedule_write(pSchedule, append, __func__, KEST_SRC);
}
