/*
 * Parses and writes the schedule lines of the system crontab and sends crond its reload signal. A
 * line is read word by word into a KESTSCHEDULE, and a bad line is reported with the reason and
 * the field at fault. Writing first validates the record, then formats it in the same
 * tab-separated form the reader accepts. It then either appends the line under the crontab lock or
 * hands it to KESTCrontabUpdate, keyed by its command. The static asserts fix the record's layout
 * for C callers.
 */
#include "crontab_internal.h"
#include "kestrootlock.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstring>

namespace kest::sdk::crontab {

// The record belongs to the C interface: its layout must not move.
static_assert(sizeof(KESTSCHEDULE) == 6 * sizeof(int) + KEST_SCHEDULE_COMMAND_MAX);
static_assert(offsetof(KESTSCHEDULE, weekdays) == 0);
static_assert(offsetof(KESTSCHEDULE, firstHour) == 4);
static_assert(offsetof(KESTSCHEDULE, hourStep) == 8);
static_assert(offsetof(KESTSCHEDULE, lastHour) == 12);
static_assert(offsetof(KESTSCHEDULE, minute) == 16);
static_assert(offsetof(KESTSCHEDULE, runsPerDay) == 20);
static_assert(offsetof(KESTSCHEDULE, szCommand) == 24);

namespace {

constexpr int kAllDays = KEST_SCHEDULE_EVERY_DAY;
// The scan of a line took at most this many characters of hours and weekdays.
constexpr std::size_t kFieldMax = 19;

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// The next blank-separated word of rest, consumed; empty at the end.
std::string_view next_word(std::string_view &rest) {
    // Leading blanks are skipped; rest is left at the blank after the word, so " 5\t*" gives "5"
    // and leaves "\t*".
    std::size_t i = 0;
    while (i < rest.size() && is_blank(rest[i])) ++i;
    std::size_t j = i;
    while (j < rest.size() && !is_blank(rest[j])) ++j;
    std::string_view w = rest.substr(i, j - i);
    rest.remove_prefix(j);
    return w;
}

// A plain decimal number (digits only, no sign) that fits an int.
bool number(std::string_view s, int &out) {
    // Nine digits at most keep v below 10^9, so the int never overflows; leading zeros are
    // accepted ("07" is 7).
    if (s.empty() || s.size() > 9) return false;
    int v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    out = v;
    return true;
}

LineError read_weekdays(std::string_view text, int &days, LineRead &r) {
    if (text == "*") {
        days = kAllDays;
        return LineError::none;
    }
    // A longer field could hold more skipped numbers than r.skipped has room for.
    if (text.size() > kFieldMax) return LineError::wday_format;
    days = 0;
    while (true) {
        const std::size_t comma = text.find(',');
        int n = 0;
        if (!number(text.substr(0, comma), n)) return LineError::wday_format;
        // Days 0 to 6 set bits; 7 is neither a day nor recorded; larger numbers are recorded until
        // the ten slots are full, then dropped. Example: "1,3,9" gives days 0b1010 and skipped
        // {9}.
        if (n <= 6) {
            days |= 1 << n;
        } else if (n != 7 && r.skipped_count < static_cast<int>(std::size(r.skipped))) {
            r.skipped[r.skipped_count++] = n;
        }
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
    }
    // Only skipped numbers: no day the system can run the job on.
    return days ? LineError::none : LineError::wday_format;
}

LineError read_hours(std::string_view text, KESTSCHEDULE &s) {
    const std::size_t dash = text.find('-'), slash = text.find('/');
    if (dash != std::string_view::npos && slash != std::string_view::npos) {
        // Only "first-last/step" with the slash after the dash, e.g. "8-20/4": first 8, last 20,
        // step 4. A lone dash or slash falls to the single-hour branch, which rejects it.
        if (slash < dash || !number(text.substr(0, dash), s.firstHour) ||
            !number(text.substr(dash + 1, slash - dash - 1), s.lastHour) ||
            !number(text.substr(slash + 1), s.hourStep))
            return LineError::hour_format;
    } else {
        // One hour of at most two digits, e.g. "7"; the step stays 0.
        if (text.size() > 2 || !number(text, s.firstHour)) return LineError::hour_format;
        s.lastHour = s.firstHour;
        s.hourStep = 0;
    }
    // Bounds are checked before the range rule, so "8-30/4" reports hour_exceeded, not
    // hour_format.
    if (s.firstHour > 23 || s.lastHour > 23 || s.hourStep > 23) return LineError::hour_exceeded;
    // This module writes a range only with a step and two different hours.
    if (dash != std::string_view::npos && (s.hourStep == 0 || s.lastHour <= s.firstHour))
        return LineError::hour_format;
    return LineError::none;
}

}  // namespace

// The record is built in a local and copied into out only at the end, so out is untouched on any
// failure.
LineRead schedule_line_read(std::string_view line, KESTSCHEDULE &out) noexcept {
    LineRead r;
    auto fail = [&](LineError e, std::string_view field) {
        r.error = e;
        r.field = field;
        return r;
    };
    std::string_view rest = line;
    const std::string_view minute = next_word(rest), hours = next_word(rest), mday = next_word(rest),
                           month = next_word(rest), wdays = next_word(rest);
    int min = 0;
    // Day of month and month must be exactly "*"; the minute's range is checked later, after
    // weekdays and hours.
    if (!number(minute, min) || hours.empty() || hours.size() > kFieldMax || mday != "*" || month != "*" ||
        wdays.empty())
        return fail(LineError::not_scanned, {});
    // Words after the command are not read.
    const std::string_view user = next_word(rest), command = next_word(rest);
    // A NUL would cut the command short for every C reader of the record.
    if (user != "root" || command.empty() || command.find('\0') != std::string_view::npos)
        return fail(LineError::user_or_command, user);

    KESTSCHEDULE s{};
    // With several faults, the first in this order is reported: weekdays, hours, then minute.
    if (LineError e = read_weekdays(wdays, s.weekdays, r); e != LineError::none) return fail(e, wdays);
    if (LineError e = read_hours(hours, s); e != LineError::none) return fail(e, hours);
    if (min > 59) return fail(LineError::minute_exceeded, minute);
    s.minute = min;
    // Example: 8-20/4 gives (20 - 8) / 4 + 1 = 4 runs (8, 12, 16, 20); a single hour gives 1.
    s.runsPerDay = s.hourStep ? (s.lastHour - s.firstHour) / s.hourStep + 1 : 1;
    // The line is at most kLineMax characters, so the word fits.
    const std::size_t n = std::min(command.size(), sizeof s.szCommand - 1);
    // s was zeroed and n is at most the buffer size less one, so the command stays NUL-terminated.
    std::memcpy(s.szCommand, command.data(), n);
    out = s;
    return r;
}

bool schedule_valid(const KESTSCHEDULE &s) noexcept {
    // The search is bounded by the buffer, so a command without a NUL is rejected rather than read
    // past its end.
    const char *end = static_cast<const char *>(std::memchr(s.szCommand, '\0', sizeof s.szCommand));
    if (!end || end == s.szCommand) return false;
    // A line break would add a line of the caller's choosing, run as root.
    if (std::memchr(s.szCommand, '\n', static_cast<std::size_t>(end - s.szCommand)) ||
        std::memchr(s.szCommand, '\r', static_cast<std::size_t>(end - s.szCommand)))
        return false;
    // Only weekday bits 0 to 6 count; the step may be 0 even when lastHour is above firstHour.
    return (s.weekdays & kAllDays) != 0 && 0 <= s.firstHour && s.firstHour <= 23 && 0 <= s.lastHour &&
           s.lastHour <= 23 && s.firstHour <= s.lastHour && 0 <= s.hourStep && s.hourStep <= 23 &&
           0 <= s.minute && s.minute <= 59;
}

int schedule_line_format(const KESTSCHEDULE &s, char (&buf)[kLineMax + 1]) noexcept {
    char hours[16];
    // The range form needs a step and two different hours; otherwise only firstHour is written,
    // which reads back with step 0 and lastHour equal to it.
    if (s.hourStep != 0 && s.firstHour != s.lastHour)
        std::snprintf(hours, sizeof hours, "%d-%d/%d", s.firstHour, s.lastHour, s.hourStep);
    else
        std::snprintf(hours, sizeof hours, "%d", s.firstHour);
    char days[16] = "*";
    // All seven days are written as "*"; otherwise the days are listed in ascending order, e.g.
    // bits 1 and 5 give "1,5" (at most 14 bytes with the NUL).
    if ((s.weekdays & kAllDays) != kAllDays) {
        std::size_t n = 0;
        for (int d = 0; d <= 6; ++d) {
            if (!(s.weekdays & (1 << d))) continue;
            if (n) days[n++] = ',';
            days[n++] = static_cast<char>('0' + d);
        }
        days[n] = '\0';
    }
    const int n = std::snprintf(buf, sizeof buf, "%d\t%s\t*\t*\t%s\troot\t%s", s.minute, hours, days, s.szCommand);
    // snprintf returns the untruncated length, so a value above kLineMax shows the line was cut;
    // e.g. "30\t8-20/4\t*\t*\t1,5\troot\tcmd".
    return n < 0 || static_cast<std::size_t>(n) > kLineMax ? -1 : n;
}

int schedule_write(const KESTSCHEDULE *s, int append, const char *fn, const char *src) noexcept {
    if (!s) {
        KLIBCErrorSetFileLine(KLIB_ERR_INVALID_ARG, src, __LINE__);
        KEST_LOG_FN_COLON(LOG_ERR, fn, "PKESTSCHEDULE is NULL");
        return -1;
    }
    char line[kLineMax + 1];
    // The line is formatted here for both paths, so an overlong line fails before the lock or the
    // file is touched.
    if (!schedule_valid(*s) || schedule_line_format(*s, line) < 0) {
        KLIBCErrorSetFileLine(KLIB_ERR_INVALID_ARG, src, __LINE__);
        // The command may lack its NUL: print no more than its buffer.
        const int most = static_cast<int>(sizeof s->szCommand - 1);
        const KESTSCHEDULE &t = *s;
        KEST_LOG_FN_COLON(LOG_ERR, fn, "time or command error %d,%d,%d,%d,%.*s", t.firstHour, t.minute, t.hourStep, t.lastHour, most, t.szCommand);
        return -1;
    }
    if (append) {
        // The lock is held for the append and the mode reset and is released at the end of this
        // block.
        const kest::RootLock lock(kest::kCrontabLock);
        if (!lock.held()) {
            KEST_SET_ERROR(KLIB_ERR_LOCK_FAILED);
            KEST_LOG_FN_SPACED(LOG_ERR, src, "Cannot lock crontab. %m");
            return -1;
        }
        // Any result other than 1 is a failure; the error state's code is logged and left set.
        if (KLIBCFileAddLine(kCrontab, nullptr, line, KLIB_FILE_AFTER) != 1) {
            const unsigned code = static_cast<unsigned>(KLIBCErrorGet());
            KEST_LOG_FN_SPACED(LOG_ERR, src, "Failed to add line in crontab (0x%x)", code);
            return -1;
        }
        // The append may leave the file with another mode, so crond's expected mode is set again
        // after each append.
        crontab_mode_set();
    } else if (KESTCrontabUpdate(s->szCommand, line, 0) != 0) {
        KEST_LOG_FN_COLON(LOG_ERR, fn, "fail to set the schedule to /etc/crontab");
        return -1;
    }
    return 0;
}

void crond_hup(const char *src) noexcept {
    // Without a pid file there is no crond to signal, so this returns without logging.
    if (::access(kCrondPid, F_OK) != 0) return;
    // The core reads only a pid above 0 from the file: "0" or "-1" would
    // signal a process group or every process.
    if (KLIBCProcSignalByPidFile(kCrondPid, SIGHUP) != 0) KEST_LOG_FN_SPACED(LOG_ERR, src, "Failed to hup crond");
}

// A failed chmod is ignored.
void crontab_mode_set() noexcept { (void)::chmod(kCrontab, 0644); }

}  // namespace kest::sdk::crontab
