#include "autopower_internal.h"

namespace kest::sched {

int kestautopower_psched_from_task(PowerSched *pSched, const KEST_SCHED_TASK *pTask) noexcept {
    KEST_CHECK_PTR(pSched, -1);
    KEST_CHECK_TEXT(nullptr != pTask, "NULL != pTask", -1);
    pSched->enabled = pTask->state == KEST_SCHED_STATE_ENABLED ? 1 : 0;
    pSched->weekdays = 0;
    for (int i = 0; i < 7; ++i)
        if (week_day_set(*pTask, i)) pSched->weekdays = static_cast<uint8_t>(pSched->weekdays | (1 << i));
    // Out-of-range times are kept out of the byte fields' wrap: 255 is
    // refused by the range check like the value it stands for.
    pSched->hour = static_cast<uint8_t>(pTask->runHour > 255 ? 255 : pTask->runHour);
    pSched->minute = static_cast<uint8_t>(pTask->runMin > 255 ? 255 : pTask->runMin);
    return 0;
}

}  // namespace kest::sched
