// The auto-power back end's view of the power schedule, which the hardware
// module keeps; its calls are reached through PowerCalls, named after them,
// so that tests can stand in for the schedule.
#pragma once

#include <cstdint>

#include "backends_internal.h"
#include "kesthw.h"

namespace kest::sched {

// One power schedule entry, as the hardware module keeps it.
using PowerSched = KEST_POWER_SCHED;
static_assert(sizeof(PowerSched) == 4);

inline constexpr int kPowerOn = 0;
inline constexpr int kPowerOff = 1;
// Entries of one kind the power schedule (and the hardware) holds.
inline constexpr int kPowerMax = 100;

struct PowerCalls {
    // Entries of a kind read into out (at most max); 0 without a schedule
    // file; -1.
    int (*KESTAutoPowerConfGet)(int which, int max, PowerSched *out);
    // Rewrites a kind's entries; -1 on error.
    int (*KESTAutoPowerConfSet)(int which, int count, const PowerSched *entries);
    // Programs the hardware's power-on times; -1 on error.
    int (*KESTAutoPowerOnSet)();
};
// The calls in use; tests replace them (static libraries only).
PowerCalls &power_calls() noexcept;

// The power-on and power-off commands' cron key.
inline constexpr const char kPowerOffCommand[] = KEST_SCHED_POWEROFF_CHECK;

long kestautopower_get_from_psched(const PowerSched *entry, int powerOff) noexcept;
int kestautopower_get_psched_from_id(long id, PowerSched *entry, int *powerOff) noexcept;
int kestautopower_task_from_psched(KEST_SCHED_TASK *pTask, const PowerSched *psched, int powerOff) noexcept;
int kestautopower_psched_from_task(PowerSched *pSched, const KEST_SCHED_TASK *pTask) noexcept;
int kestautopower_psched_write(long id, const KEST_SCHED_TASK *pTask) noexcept;

// True when the entry can be kept and scheduled: hour 0-23, minute 0-59,
// at least one weekday.
inline bool psched_valid(const PowerSched &e) noexcept {
    return e.hour <= 23 && e.minute <= 59 && (e.weekdays & 0x7f) != 0;
}

}  // namespace kest::sched
