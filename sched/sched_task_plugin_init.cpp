/*
 * Prepares a plugin context for a task event and is needed before KESTSchedTaskPluginRun. It
 * requires a context, an event and at least one of the old and new tasks. The task pointers
 * themselves are kept, so the tasks must outlive the context. Any failure clears
 * plugin.initialised, so a later run refuses the context.
 */
#include <cstring>

#include "sched_internal.h"

extern "C" int KESTSchedTaskPluginInit(KEST_SCHED_PLUGIN_CTX *pCtx, const char *szEvent,
                                       const KEST_SCHED_TASK *pOldTask, const KEST_SCHED_TASK *pNewTask) noexcept {
    if (!pCtx || !szEvent || (!pOldTask && !pNewTask)) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        KEST_LOG_ERR("Bad parameters");
        if (pCtx) pCtx->plugin.initialised = 0;
        return -1;
    }
    // Zeroing comes before the pointers are stored, so result starts at 0 and nothing left from an
    // earlier use survives.
    std::memset(pCtx, 0, sizeof *pCtx);
    pCtx->oldTask = pOldTask;
    pCtx->newTask = pNewTask;
    if (KESTPluginInit("task_scheduler", szEvent, &pCtx->plugin) < 0) {
        KEST_LOG_ERR("Fail to do plugin init" KEST_ERR_FMT, KEST_ERR_ARGS);
        pCtx->plugin.initialised = 0;
        return -1;
    }
    return 0;
}
