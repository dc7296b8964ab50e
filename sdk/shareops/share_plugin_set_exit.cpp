/*
 * Ends a share_set plugin run: it frees the old share record the context holds and clears the
 * pointer, then exits the plugin.
 */
#include "kestshareops.h"
#include "share_change_internal.h"
#include "share_internal.h"

extern "C" int SharePluginSetExit(KEST_SHARE_SET_PLUGIN *pCtx) noexcept {
    KEST_CHECK_PTR(pCtx, -1);
    KESTShareFree(pCtx->pOldShare);
    pCtx->pOldShare = nullptr;
    if (KESTPluginExit(&pCtx->plugin) != 0) {
        KEST_LOG_ERR("Fail to do plugin exit" KEST_ERR_FMT, KEST_ERR_ARGS);
        return -1;
    }
    return 0;
}
