/*
 * Builds a power task's defaults by putting fixed pairs into a hash and letting
 * task_fill_from_hash read them as it would a stored task.
 */
#include "autopower_internal.h"
#include "kestcoreptr.hpp"

namespace kest::sched {

int kestautopower_get_default(KEST_SCHED_TASK *pTask) noexcept {
    KEST_CHECK_PTR(pTask, -1);
    kest::HashPtr hash(KLIBCSzHashAlloc(1024));
    if (!hash) {
        KEST_LOG_ERR("Alloc hash failed. " KEST_ERR_FMT, KEST_ERR_ARGS);
        return -1;
    }
    // An id of -1 means no id yet; get_by_id and list set the real id afterwards.
    const char *const pairs[][2] = {
        {"id", "-1"},       {"name", "Power"},       {"run hour", "0"},  {"run min", "0"},
        {"start year", "0"}, {"start month", "0"},   {"start day", "0"}, {"app", ""},
        {"app name", "#schedule:power_on_off#"},     {"action", ""},     {"cmd", ""},
        {"state", "enabled"}, {"type", "daily"},
    };
    // A failed set returns -1 at once, with no log of its own.
    for (const auto &p : pairs)
        if (KLIBCSzHashSetValue(kest::inout(hash), p[0], p[1]) < 0) return -1;
    return task_fill_from_hash(pTask, hash.get(), KEST_SRC);
}

}  // namespace kest::sched
