/*
 * Writes the schedule through schedule_write, and sends crond its hang-up only when that write
 * succeeded.
 */
#include "crontab_internal.h"

using namespace kest::sdk::crontab;

extern "C" int KESTScheduleSet(const KESTSCHEDULE *pSchedule, int append) noexcept {
    if (schedule_write(pSchedule, append, __func__, KEST_SRC) != 0) return -1;
    crond_hup(KEST_SRC);
    return 0;
}
