/*
 * Reads one job's schedule. The first crontab line holding the key is fetched into a fixed buffer,
 * and schedule_line_read parses it into the caller's record. Each kind of parse error is logged
 * with the field that caused it, and all of them end with one shared bad-format code. Weekday
 * numbers the parser skipped are logged but do not fail the read on their own.
 */
#include "crontab_internal.h"

using namespace kest::sdk::crontab;

extern "C" int KESTScheduleGet(const char *szKey, PKESTSCHEDULE pSchedule) noexcept {
    if (!szKey || !pSchedule) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    *pSchedule = KESTSCHEDULE{};
    // Room for kLineMax characters plus the terminating NUL.
    char line[kLineMax + 1];
    // The record was zeroed above, so the not-found return of 0 hands back an all-zero schedule
    // rather than the caller's old contents.
    const int got = KLIBCFileGetLine(kCrontab, szKey, line, sizeof line, 0);
    if (got < 0) {
        KEST_LOG_FN_COLON(LOG_ERR, __func__, "fail to get schedule line from /etc/crontab");
        return -1;
    }
    if (got == 0) return 0;

    // Only a return above 0 reaches here, so got - 1 is never negative.
    const LineRead r = schedule_line_read(std::string_view(line, static_cast<std::size_t>(got) - 1), *pSchedule);
    // Skipped weekdays are only logged: with no other error the read still returns 1.
    for (int i = 0; i < r.skipped_count; ++i)
        KEST_LOG_FN_COLON(LOG_ERR, __func__, "wday field exceeded. : %d", r.skipped[i]);
    const int width = static_cast<int>(r.field.size());
    switch (r.error) {
    case LineError::none:
        return 1;
    case LineError::not_scanned:
        KEST_LOG_FN_COLON(LOG_ERR, __func__, "wday or hours field from /etc/crontab is empty ");
        break;
    case LineError::wday_format:
        KEST_LOG_FN_COLON(LOG_ERR, __func__, "wday field format error. : %.*s", width, r.field.data());
        break;
    case LineError::hour_format:
        KEST_LOG_FN_COLON(LOG_ERR, __func__, "hour field format error. : %.*s", width, r.field.data());
        break;
    case LineError::hour_exceeded:
        KEST_LOG_FN_COLON(LOG_ERR, __func__, "hour field exceeded. : ");
        break;
    case LineError::minute_exceeded:
        KEST_LOG_FN_COLON(LOG_ERR, __func__, "minute field exceeded. : %.*s", width, r.field.data());
        break;
    case LineError::user_or_command:
        KEST_LOG_FN_COLON(LOG_ERR, __func__, "user or command field from /etc/crontab is wrong : %.*s", width, r.field.data());
        break;
    }
    // All parse errors share this one code; the log line above is what tells them apart.
    KEST_SET_ERROR(KLIB_ERR_BAD_LINE_FORMAT);
    return -1;
}
