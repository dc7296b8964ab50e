/*
 * Passes a task change to the plugin for one phase. RESULT is set first, then each field of the
 * old task under "ORG_" and of the new task under "NEW_", and then KESTPluginAction runs the
 * phase. The first argument the plugin refuses stops the call with -1, and the arguments after it
 * are not set.
 */
#include <cstdio>

#include "sched_internal.h"

namespace {

// The task's arguments, prefix "ORG_" or "NEW_", each value cut to 31
// characters as the scripts always got them.
bool set_task_args(KEST_PLUGIN *p, const char *prefix, const KEST_SCHED_TASK &t) {
    // name holds the prefix and the key; the longest, "NEW_LAST_WORK_HOUR", has 18 characters.
    char name[32];
    char value[32];
    auto set = [&](const char *key) {
        std::snprintf(name, sizeof name, "%s%s", prefix, key);
        return KESTPluginSetArg(p, name, value) == 0;
    };
// KEST_ARG formats one value into value and sets it under the prefixed key; the && chain stops at
// the first failure.
#define KEST_ARG(key, fmt, v) (std::snprintf(value, sizeof value, fmt, v), set(key))
    return KEST_ARG("TASK_ID", "%ld", static_cast<long>(t.id)) &&
           KEST_ARG("BACKEND", "%ld", static_cast<long>(t.backend)) && KEST_ARG("OWNER", "%u", t.owner) &&
           (kest::sched::copy_cut(value, sizeof value, t.name), set("NAME")) && KEST_ARG("STATE", "%d", t.state) && KEST_ARG("TYPE", "%d", t.type) &&
           (kest::sched::copy_cut(value, sizeof value, t.app), set("APP")) && KEST_ARG("YEAR", "%u", t.startYear) &&
           KEST_ARG("MONTH", "%u", t.startMonth) && KEST_ARG("DAY", "%u", t.startDay) &&
           KEST_ARG("HOUR", "%u", t.runHour) && KEST_ARG("MIN", "%u", t.runMin) &&
           KEST_ARG("REPEAT_HOUR", "%u", t.repeatHour) && KEST_ARG("LAST_WORK_HOUR", "%u", t.lastWorkHour) &&
           (kest::sched::copy_cut(value, sizeof value, t.week), set("WEEK"));
#undef KEST_ARG
}

}  // namespace

extern "C" int KESTSchedTaskPluginRun(int phase, KEST_SCHED_PLUGIN_CTX *pCtx) noexcept {
    // A context without a successful init returns -1 without setting an error code.
    if (!pCtx || !pCtx->plugin.initialised) return -1;
    if (!pCtx->oldTask && !pCtx->newTask) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    char result[32];
    // The caller's result is sent as decimal text, e.g. -1 as "-1".
    std::snprintf(result, sizeof result, "%d", pCtx->result);
    if (KESTPluginSetArg(&pCtx->plugin, "RESULT", result) != 0) return -1;
    // A task missing from the context sets none of its arguments; one of the two is always present
    // after the check above.
    if (pCtx->oldTask && !set_task_args(&pCtx->plugin, "ORG_", *pCtx->oldTask)) return -1;
    if (pCtx->newTask && !set_task_args(&pCtx->plugin, "NEW_", *pCtx->newTask)) return -1;
    return KESTPluginAction(phase, &pCtx->plugin);
}
