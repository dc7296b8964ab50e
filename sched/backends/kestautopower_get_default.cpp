#include <memory>

#include "autopower_internal.h"

namespace kest::sched {

int kestautopower_get_default(KEST_SCHED_TASK *pTask) noexcept {
    KEST_CHECK_PTR(pTask, -1);
    std::unique_ptr<KLIB_SZ_HASH, void (*)(KLIB_SZ_HASH *)> hash(KLIBCSzHashAlloc(1024), KLIBCSzHashFree);
    if (!hash) {
        KEST_LOG_ERR("Alloc hash failed. " KEST_ERR_FMT, KEST_ERR_ARGS);
        return -1;
    }
    const char *const pairs[][2] = {
        {"id", "-1"},       {"name", "Power"},       {"run hour", "0"},  {"run min", "0"},
        {"start year", "0"}, {"start month", "0"},   {"start day", "0"}, {"app", ""},
        {"app name", "#schedule:power_on_off#"},     {"action", ""},     {"cmd", ""},
        {"state", "enabled"}, {"type", "daily"},
    };
    KLIB_SZ_HASH *h = hash.release();
    bool ok = true;
    for (const auto &p : pairs) ok = ok && KLIBCSzHashSetValue(&h, p[0], p[1]) >= 0;
    hash.reset(h);
    if (!ok) return -1;
    return task_fill_from_hash(pTask, h, KEST_SRC);
}

}  // namespace kest::sched
