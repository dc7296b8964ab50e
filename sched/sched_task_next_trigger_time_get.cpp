/*
 * Works out when a scheduled task next fires and writes it into nextTriggerTime as "YYYY-MM-DD
 * HH:MM", or "N/A" for a once task that has no run left. The first switch decides whether today is
 * a run day; if so, a run time later than now gives today's trigger. Otherwise the second switch
 * moves a copy of today's date to the next run day. KESTSchedDateNormalize then takes the moved
 * date, and the result is written with runHour:runMin. Only a failure to read the clock or to
 * normalize returns -1.
 */
#include <cstdio>

#include "sched_internal.h"

using namespace kest::sched;

namespace {

// snprintf cuts the text to the field's size, so an oversized year cannot overrun nextTriggerTime.
void write_time(KEST_SCHED_TASK *t, unsigned year, unsigned month, unsigned day, unsigned hour, unsigned minute) {
    std::snprintf(t->nextTriggerTime, sizeof t->nextTriggerTime, "%04u-%02u-%02u %02u:%02u", year, month, day, hour,
                  minute);
}

}  // namespace

extern "C" int KESTSchedTaskNextTriggerTimeGet(KEST_SCHED_TASK *pTask) noexcept {
    KEST_CHECK_PTR(pTask, -1);
    KEST_SCHED_TASK &t = *pTask;
    KEST_SCHED_DATE now{};
    if (KESTSchedDateNow(&now) < 0) {
        KEST_LOG_ERR("get date failed. " KEST_ERR_FMT, KEST_ERR_ARGS);
        KEST_LOG_ERR("get trigger date failed. [%ld] " KEST_ERR_FMT, static_cast<long>(t.id), KEST_ERR_ARGS);
        return -1;
    }
    bool run_day = false;
    switch (t.type) {
    case KEST_SCHED_TYPE_ONCE:
    case KEST_SCHED_TYPE_MONTHLY:
    case KEST_SCHED_TYPE_YEARLY: {
        const KEST_SCHED_DATE start{static_cast<int>(t.startYear), static_cast<int>(t.startMonth),
                                    static_cast<int>(t.startDay), 0, 0, 0};
        // KESTSchedDateCompare judges now against the start date, whose hour, minute and second
        // are zero; before the start date the trigger is the start date at runHour:runMin, for any
        // of these three types.
        const int c = KESTSchedDateCompare(&now, &start);
        if (c < 0) {
            write_time(&t, t.startYear, t.startMonth, t.startDay, t.runHour, t.runMin);
            return 0;
        }
        // After the start date a monthly task runs when today's day equals startDay and a yearly
        // one when month and day both match; a once task runs only when c is 0.
        if (c == 0)
            run_day = true;
        else if (t.type == KEST_SCHED_TYPE_MONTHLY)
            run_day = static_cast<uint32_t>(now.day) == t.startDay;
        else if (t.type == KEST_SCHED_TYPE_YEARLY)
            run_day = static_cast<uint32_t>(now.month) == t.startMonth && static_cast<uint32_t>(now.day) == t.startDay;
        break;
    }
    case KEST_SCHED_TYPE_DAILY:
        run_day = true;
        break;
    case KEST_SCHED_TYPE_WEEKLY:
        run_day = week_day_set(t, now.weekday);
        break;
    default:
        break;
    }
    // times holds up to 24 run times as hour*100+minute, and the first one later than now is
    // taken; e.g. at 14:30 (current 1430) with times 900 and 1500, hour 15 is written with runMin.
    if (run_day) {
        int times[24];
        const int n = task_run_times(t, times);
        const int current = now.hour * 100 + now.minute;
        for (int i = 0; i < n; ++i)
            if (times[i] > current) {
                write_time(&t, static_cast<unsigned>(now.year), static_cast<unsigned>(now.month),
                           static_cast<unsigned>(now.day), static_cast<unsigned>(times[i] / 100), t.runMin);
                return 0;
            }
    }
    // No run is left today, so the date is moved from today to the next run day and written with
    // the task's own runHour:runMin.
    KEST_SCHED_DATE next = now;
    switch (t.type) {
    case KEST_SCHED_TYPE_ONCE:
        std::snprintf(t.nextTriggerTime, sizeof t.nextTriggerTime, "N/A");
        return 0;
    case KEST_SCHED_TYPE_WEEKLY: {
        // The search looks from tomorrow onward, up to seven days ahead; e.g. with today at
        // weekday 5 and only weekday 1 selected, i = 3, because (5+3)%7 is 1.
        int i = 1;
        while (i <= 7 && !week_day_set(t, (now.weekday + i) % 7)) ++i;
        next.day += i;  // 8 when no day is selected
        break;
    }
    case KEST_SCHED_TYPE_MONTHLY:
        // On or after startDay the run moves to next month; e.g. on day 20 with startDay 15, the
        // month goes up by one and the day becomes 15.
        if (static_cast<uint32_t>(now.day) >= t.startDay) ++next.month;
        next.day = static_cast<int>(t.startDay);
        break;
    case KEST_SCHED_TYPE_YEARLY:
        // If the start month and day have passed this year, or are today, the run moves to next
        // year.
        if (t.startMonth < static_cast<uint32_t>(now.month) ||
            (t.startMonth == static_cast<uint32_t>(now.month) && t.startDay <= static_cast<uint32_t>(now.day)))
            ++next.year;
        next.month = static_cast<int>(t.startMonth);
        next.day = static_cast<int>(t.startDay);
        break;
    default:  // daily, and any other type
        next.day += 1;
        break;
    }
    // The moved day, month or year can lie past its range, as with day 32 or month 13, and goes
    // through KESTSchedDateNormalize before it is written.
    if (KESTSchedDateNormalize(&next) < 0) {
        KEST_LOG_ERR("date normalization failed. " KEST_ERR_FMT, KEST_ERR_ARGS);
        KEST_LOG_ERR("get trigger date failed. [%ld] " KEST_ERR_FMT, static_cast<long>(t.id), KEST_ERR_ARGS);
        return -1;
    }
    write_time(&t, static_cast<unsigned>(next.year), static_cast<unsigned>(next.month), static_cast<unsigned>(next.day),
               t.runHour, t.runMin);
    return 0;
}
