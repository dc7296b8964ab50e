// Checks and steps the back ends share.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "kestcrontab.h"
#include "kestfd.hpp"
#include "kestrun.hpp"
#include "sched_internal.h"

namespace kest::sched {

// Day and month are checked only for the types that use them. Example for a weekly task: week
// "0100000" passes; "0000000" fails for lacking a '1'; "01" passes because its NUL ends the scan
// early.
bool task_cron_valid(const KEST_SCHED_TASK &t) noexcept {
    if (t.runMin > 59 || t.runHour > 23 || t.repeatHour > 23 || t.lastWorkHour > 23) return false;
    const bool day_used = t.type == KEST_SCHED_TYPE_ONCE || t.type == KEST_SCHED_TYPE_YEARLY ||
                          t.type == KEST_SCHED_TYPE_MONTHLY;
    const bool month_used = t.type == KEST_SCHED_TYPE_ONCE || t.type == KEST_SCHED_TYPE_YEARLY;
    if (day_used && (t.startDay < 1 || t.startDay > 31)) return false;
    if (month_used && (t.startMonth < 1 || t.startMonth > 12)) return false;
    if (t.type == KEST_SCHED_TYPE_WEEKLY) {
        bool any = false;
        for (int i = 0; i < 7 && t.week[i] != '\0'; ++i) {
            if (t.week[i] != '0' && t.week[i] != '1') return false;
            any = any || t.week[i] == '1';
        }
        if (!any) return false;
    }
    return true;
}

// Example: runHour 8, runMin 30, repeatHour 4, lastWorkHour 20 gives 830, 1230, 1630, 2030,
// stopping when h reaches 24. A repeatHour of 0 gives only the runHour entry, and a lastWorkHour
// below runHour also leaves one entry.
int task_run_times(const KEST_SCHED_TASK &t, int (&times)[24]) noexcept {
    int n = 0;
    const uint32_t last = std::min<uint32_t>(std::max(t.runHour, t.lastWorkHour), 23);
    if (t.runHour > 23) {
        times[n++] = static_cast<int>(t.runHour) * 100 + static_cast<int>(t.runMin);
        return n;
    }
    for (uint32_t h = t.runHour; h <= last && n < 24; h += t.repeatHour) {
        times[n++] = static_cast<int>(h) * 100 + static_cast<int>(t.runMin);
        if (t.repeatHour == 0) break;
    }
    return n;
}

// The comment holds only a number in at most min(cb, 4) bytes, so an exit code or signal of four
// or more digits is cut to its first three. An exception from the run reports NO_START with an
// empty comment.
void run_command(const char *cmd, int *status, char *comment, int cb) noexcept {
    comment[0] = '\0';
    const std::size_t room = static_cast<std::size_t>(std::min(cb, 4));
    kest::Result r;
    try {
        r = kest::run(kest::Shell{cmd});
    } catch (...) {
        *status = KEST_SCHED_RUN_NO_START;
        return;
    }
    if (r.not_started() || r.lost()) {
        *status = KEST_SCHED_RUN_NO_START;
    } else if (r.signaled()) {
        *status = KEST_SCHED_RUN_KILLED;
        std::snprintf(comment, room, "%d", r.signal());
    } else if (r.exit_code() == 0) {
        *status = KEST_SCHED_RUN_DONE;
    } else {
        *status = KEST_SCHED_RUN_FAILED;
        std::snprintf(comment, room, "%d", r.exit_code());
    }
}

namespace {
// True when /proc/<pid>/comm reads "cron".
bool is_cron(int pid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/comm", pid);
    kest::UniqueFile f(std::fopen(path, "re"));
    if (!f) return false;
    char name[32] = "";
    if (!std::fgets(name, sizeof name, f.get())) return false;
    // The comm file holds the name followed by a newline, which fgets keeps, hence the comparison
    // with "cron\n".
    return std::strcmp(name, "cron\n") == 0;
}
}  // namespace

// A missing pid file returns without a log line; a bad pid, a process not named cron or a failed
// signal is only logged under the caller's src, and the caller gets no result.
void crond_hup(const char *src) noexcept {
    if (::access(KEST_CROND_PID_FILE, F_OK) != 0) return;
    const int pid = KLIBCProcPidFileRead(KEST_CROND_PID_FILE);
    if (pid <= 0 || !is_cron(pid) || KLIBCProcSignalByPidFile(KEST_CROND_PID_FILE, SIGHUP) != 0)
        KEST_LOG_AT(LOG_ERR, src, __LINE__, "Failed to hup crond.");
}

}  // namespace kest::sched
