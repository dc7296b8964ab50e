/*
 * Fills the arguments of a share_set plugin stage and runs it. The old share, when there is one,
 * goes into the ORIGIN_ arguments. The new share goes into the plain ones, and RESULT follows.
 */
#include "kestshareops.h"
#include "share_change_internal.h"
#include "share_internal.h"

namespace {

// Returns 0 only when all three arguments were set. word starts empty, so the status argument is
// empty if the lookup writes nothing.
int set_share(KEST_PLUGIN *p, const char *status, const char *name, const char *path, const KESTSHARE *s) {
    char word[16] = "";
    KESTShareStatusStrGet(s->attr, word, sizeof word);
    return KESTPluginSetArg(p, status, word) == 0 && KESTPluginSetArg(p, name, s->szName) == 0 &&
                   KESTPluginSetArg(p, path, s->szPath ? s->szPath : "") == 0
               ? 0
               : -1;
}

}  // namespace

extern "C" int SharePluginSetRun(int stage, KEST_SHARE_SET_PLUGIN *pCtx) noexcept {
    KEST_CHECK_PTR(pCtx, -1);
    const KESTSHARE *n = pCtx->pNewShare;
    // The new share needs a name and a path that are both non-empty.
    if (!n || !n->szName || !*n->szName || !n->szPath || !*n->szPath) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    KEST_PLUGIN *p = &pCtx->plugin;
    if (pCtx->pOldShare &&
        set_share(p, "ORIGIN_SHARE_STATUS", "ORIGIN_SHARE_NAME", "ORIGIN_SHARE_PATH", pCtx->pOldShare) != 0)
        return -1;
    // RESULT is 0 in the PRE stage, and the context's result after that.
    if (set_share(p, "SHARE_STATUS", "SHARE_NAME", "SHARE_PATH", n) != 0 ||
        KESTPluginSetArgInt(p, "RESULT", stage == KEST_PLUGIN_PRE ? 0 : pCtx->result) != 0)
        return -1;
    return KESTPluginAction(stage, p);
}
