/*
 * Hands a batch of deleted shares to one plugin stage as arguments, then runs that stage. It sets
 * the item count and the clean-data flag, and for each share its name, path, status word and core
 * error. It numbers these 1 to nItems and sets RESULT last.
 */
#include <cstdio>

#include "kestshareops.h"
#include "share_change_internal.h"
#include "share_internal.h"

extern "C" int SharePluginDeleteRun(int stage, KEST_SHARE_DELETE_PLUGIN *pCtx) noexcept {
    KEST_CHECK_PTR(pCtx, -1);
    if (!pCtx->ppShares || !pCtx->pCoreErrors || pCtx->nItems < 1) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    KEST_PLUGIN *p = &pCtx->plugin;
    bool ok = KESTPluginSetArgInt(p, "NITEMS", pCtx->nItems) == 0 &&
              KESTPluginSetArgInt(p, "CLEAN_DATA", pCtx->cleanData) == 0;
    for (int i = 0; ok && i < pCtx->nItems; ++i) {
        const KESTSHARE *s = pCtx->ppShares[i];
        // A null entry is skipped but keeps its number, so each suffix is always the array index
        // plus one.
        if (!s) continue;
        char key[32], value[16];
        const int n = i + 1;
        std::snprintf(key, sizeof key, "SHARE_NAME_%d", n);
        ok = KESTPluginSetArg(p, key, s->szName ? s->szName : "") == 0;
        std::snprintf(key, sizeof key, "SHARE_PATH_%d", n);
        ok = ok && KESTPluginSetArg(p, key, s->szPath ? s->szPath : "") == 0;
        KESTShareStatusStrGet(s->attr, value, sizeof value);
        std::snprintf(key, sizeof key, "SHARE_STATUS_%d", n);
        ok = ok && KESTPluginSetArg(p, key, value) == 0;
        std::snprintf(key, sizeof key, "SHARE_OP_RESULT_%d", n);
        // Even the widest unsigned, 0xFFFFFFFF, takes 10 characters plus the terminator and fits
        // in value.
        std::snprintf(value, sizeof value, "0x%04X", static_cast<unsigned>(pCtx->pCoreErrors[i]));
        ok = ok && KESTPluginSetArg(p, key, value) == 0;
    }
    // The PRE stage always reports RESULT 0, because nothing has run yet. The action is skipped
    // when any argument failed.
    if (!ok || KESTPluginSetArgInt(p, "RESULT", stage == KEST_PLUGIN_PRE ? 0 : pCtx->result) != 0) return -1;
    return KESTPluginAction(stage, p);
}
