/*
 * Pushes the power schedule out. The hardware is told to program its power-on times, then the
 * power-off cron lines are removed and one line is written for each enabled power-off entry.
 * Create, edit and delete call it while holding kStoreLock; it takes kCrontabLock only for the
 * removal.
 */
#include "autopower_internal.h"
#include "kestcrontab.h"

namespace kest::sched {

int kestautopower_sync() noexcept {
    if (power_calls().KESTAutoPowerOnSet() < 0) {
        KEST_LOG_ERR("set auto poweron failed. " KEST_ERR_FMT, KEST_ERR_ARGS);
        return -1;
    }
    // The power-off entries are read before cron is touched, so a failed read leaves the cron
    // lines as they were.
    PowerSched entries[kPowerMax];
    const int n = power_calls().KESTAutoPowerConfGet(kPowerOff, kPowerMax, entries);
    if (n < 0) {
        KEST_LOG_ERR("get auto power off failed. " KEST_ERR_FMT, KEST_ERR_ARGS);
        return -1;
    }
    auto fail = [] {
        KEST_LOG_ERR("Set Power Off Schedule ERROR! " KEST_ERR_FMT, KEST_ERR_ARGS);
        return -1;
    };
    {
        // The crontab module's writers take this lock themselves: released
        // before they are called.
        const kest::RootLock cron_lock(kest::kCrontabLock);
        if (!cron_lock.held()) {
            KEST_SET_ERROR(KLIB_ERR_LOCK_FAILED);
            KEST_LOG_ERR("Cannot lock crontab. %m");
            return fail();
        }
        // KLIBCFileSetLine is called until it returns 0, at most 100 times; a negative result
        // fails the sync with the lines removed so far gone.
        for (int i = 0; i < 100; ++i) {
            const int r = KLIBCFileSetLine(KEST_CRONTAB_FILE, kPowerOffCommand, nullptr, 0);
            if (r == 0) break;
            if (r < 0) {
                KEST_LOG_ERR("Failed to remove line in crontab (0x%x)", static_cast<unsigned>(KLIBCErrorGet()));
                return fail();
            }
        }
    }
    if (KESTCrontabUpdate(kPowerOffCommand, nullptr, 1) < 0) {
        KEST_LOG_ERR("Failed to kill crontab task (0x%x)", static_cast<unsigned>(KLIBCErrorGet()));
        return fail();
    }
    for (int i = 0; i < n; ++i) {
        const PowerSched &e = entries[i];
        // Disabled entries get no cron line; they stay only in the power schedule.
        if (!e.enabled) continue;
        KESTSCHEDULE s{};
        // Bit 7 is dropped, as psched_valid also ignores it.
        s.weekdays = e.weekdays & 0x7f;
        s.firstHour = e.hour;
        // The first and last hour are the same and the step is 0, giving the entry's single time
        // on each of its days.
        s.lastHour = e.hour;
        s.hourStep = 0;
        s.minute = e.minute;
        copy_cut(s.szCommand, sizeof s.szCommand, kPowerOffCommand);
        if (KESTScheduleSet(&s, 1) < 0) {
            KEST_LOG_ERR("KESTScheduleSet Error %d", KLIBCErrorGet());
            return fail();
        }
    }
    return 0;
}

}  // namespace kest::sched
