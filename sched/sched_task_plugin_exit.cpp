/*
 * Releases the plugin held in pCtx through KESTPluginExit; NULL gives the invalid-argument code.
 */
#include "sched_internal.h"

extern "C" int KESTSchedTaskPluginExit(KEST_SCHED_PLUGIN_CTX *pCtx) noexcept {
    if (!pCtx) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    if (KESTPluginExit(&pCtx->plugin) < 0) {
        KEST_LOG_ERR("Fail to do plugin exit" KEST_ERR_FMT, KEST_ERR_ARGS);
        return -1;
    }
    return 0;
}
