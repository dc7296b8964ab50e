// Helpers shared by the crontab operations (and their tests and fuzz
// target). Not installed.
#pragma once

#include <cstddef>
#include <string_view>

#include "kestcore.h"
#include "kestcrontab.h"
#include "kestdiag.hpp"

namespace kest::sdk::crontab {

inline constexpr const char kCrontab[] = KEST_CRONTAB_FILE;
inline constexpr const char kCrondPid[] = KEST_CROND_PID_FILE;
// The longest line this module reads or writes, newline aside.
inline constexpr std::size_t kLineMax = 1023;
// The replace looks its line up in a buffer of this size.
inline constexpr int kUpdateLookupSize = 128;

// Why a line is not a schedule, for KESTScheduleGet's log lines.
enum class LineError {
    none,
    not_scanned,      // minute, hours, "*", "*" and weekdays are not all there
    wday_format,      // weekdays other than "*" or day numbers joined by ","
    hour_format,      // hours other than "h" or "first-last/step" with first < last, step > 0
    hour_exceeded,    // an hour or step above 23
    minute_exceeded,  // a minute above 59
    user_or_command,  // no "root" user, or no command
};

struct LineRead {
    LineError error = LineError::none;
    std::string_view field;  // the field at fault
    // Day numbers above 7, skipped (each is logged); a field of 19
    // characters holds at most ten numbers.
    int skipped[10] = {};
    int skipped_count = 0;
};

// Reads one crontab line (without its newline) in the form this module
// writes; fills out only when the result's error is none. The command is
// the line's next word after "root".
LineRead schedule_line_read(std::string_view line, KESTSCHEDULE &out) noexcept;

// True when the schedule is one this module writes: a weekday, hours and
// minute in range, and a command that is not empty, is NUL-terminated in its
// buffer and holds no CR or LF.
bool schedule_valid(const KESTSCHEDULE &s) noexcept;

// Formats a valid schedule's line into buf (kLineMax + 1 bytes). Its length,
// or -1 when it would be longer than kLineMax.
int schedule_line_format(const KESTSCHEDULE &s, char (&buf)[kLineMax + 1]) noexcept;

// The common body of KESTScheduleSetNoHup and KESTScheduleSet: their checks,
// the write and its log lines, with the operation's name fn and its unit's
// source name src.
int schedule_write(const KESTSCHEDULE *s, int append, const char *fn, const char *src) noexcept;

// SIGHUP to the crond named in its pid file, when that file exists. A signal
// that cannot be sent is logged as src's ("Failed to hup crond"), nothing
// more.
void crond_hup(const char *src) noexcept;

// The mode crond expects of the system crontab.
void crontab_mode_set() noexcept;

}  // namespace kest::sdk::crontab
