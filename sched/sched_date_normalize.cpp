#include <ctime>

#include "sched_internal.h"

extern "C" int KESTSchedDateNormalize(KEST_SCHED_DATE *pDate) noexcept {
    KEST_CHECK_PTR(pDate, -1);
    // A valid time of day is kept and the date taken at noon: a clock change
    // (a missing or doubled hour) then never moves the calendar date.
    const bool valid_time = pDate->hour >= 0 && pDate->hour <= 23 && pDate->minute >= 0 && pDate->minute <= 59;
    struct tm tm {};
    tm.tm_year = pDate->year - 1900;
    tm.tm_mon = pDate->month - 1;
    tm.tm_mday = pDate->day;
    tm.tm_hour = valid_time ? 12 : pDate->hour;
    tm.tm_min = valid_time ? 0 : pDate->minute;
    tm.tm_isdst = -1;
    const std::time_t t = std::mktime(&tm);
    struct tm out {};
    if (t == static_cast<std::time_t>(-1) || !::localtime_r(&t, &out)) {
        KEST_SET_ERROR(KLIB_ERR_CHILD_FAILED);
        KEST_LOG_ERR("localtime failed. %m");
        return -1;
    }
    pDate->year = out.tm_year + 1900;
    pDate->month = out.tm_mon + 1;
    pDate->day = out.tm_mday;
    pDate->weekday = out.tm_wday;
    if (!valid_time) {
        pDate->hour = out.tm_hour;
        pDate->minute = out.tm_min;
    }
    return 0;
}
