/*
 * Fills a task with the schedule back end's defaults. A new hash gets fixed pairs, with the name
 * built from the next free id, and task_fill_from_hash turns them into the record. Returns what
 * that fill returns, or -1 when allocation, the id lookup or a pair fails.
 */
#include <cstdio>

#include "backends_internal.h"
#include "kestcoreptr.hpp"

namespace kest::sched {

int kestschedule_get_default(KEST_SCHED_TASK *pTask) noexcept {
    KEST_CHECK_PTR(pTask, -1);
    kest::HashPtr hash(KLIBCSzHashAlloc(1024));
    if (!hash) {
        KEST_LOG_ERR("Alloc hash failed. " KEST_ERR_FMT, KEST_ERR_ARGS);
        return -1;
    }
    long next = 0;
    if (kestschedule_id_alloc(&next) < 0) {
        KEST_LOG_ERR("Get next id failed. " KEST_ERR_FMT, KEST_ERR_ARGS);
        return -1;
    }
    char name[64], zero[16], uzero[16];
    std::snprintf(name, sizeof name, "Task %ld", next);
    std::snprintf(zero, sizeof zero, "%d", 0);
    std::snprintf(uzero, sizeof uzero, "%u", 0U);
    // The id "-1" marks the record as not yet created; the free id appears only in the name, e.g.
    // "Task 3".
    const char *const pairs[][2] = {
        {"id", "-1"},          {"name", name},         {"run hour", zero},  {"run min", zero},
        {"start year", uzero}, {"start month", uzero}, {"start day", uzero}, {"app", ""},
        {"app name", ""},      {"action", ""},         {"cmd", ""},         {"state", "enabled"},
        {"type", "daily"},
    };
    for (const auto &p : pairs)
        if (KLIBCSzHashSetValue(kest::inout(hash), p[0], p[1]) < 0) return -1;
    return task_fill_from_hash(pTask, hash.get(), KEST_SRC);
}

}  // namespace kest::sched
