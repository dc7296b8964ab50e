/*
 * Fills every field of a date from the current local time, read through the scheduler's clock so
 * tests can fix it. The month becomes 1-based and the year a full year.
 */
#include <ctime>

#include "sched_internal.h"

extern "C" int KESTSchedDateNow(KEST_SCHED_DATE *pDate) noexcept {
    KEST_CHECK_PTR(pDate, -1);
    const std::time_t now = kest::sched::clock_now();
    struct tm tm {};
    if (!::localtime_r(&now, &tm)) {
        KEST_SET_ERROR(KLIB_ERR_CHILD_FAILED);
        KEST_LOG_ERR("localtime failed. %m");
        return -1;
    }
    pDate->year = tm.tm_year + 1900;
    pDate->month = tm.tm_mon + 1;
    pDate->day = tm.tm_mday;
    pDate->weekday = tm.tm_wday;
    pDate->hour = tm.tm_hour;
    pDate->minute = tm.tm_min;
    return 0;
}
