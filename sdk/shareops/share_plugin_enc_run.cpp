/*
 * Passes a share's name, path, encryption action and result to the encryption plugin stage, then
 * runs that stage.
 */
#include "kestplugin.h"
#include "kestshareops.h"
#include "share_enc_internal.h"

extern "C" int SharePluginEncRun(int stage, KEST_SHARE_ENC_PLUGIN *pContext) noexcept {
    KEST_CHECK_PTR(pContext, -1);
    if (!pContext->szName || !*pContext->szName || !pContext->szPath[0]) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    KEST_PLUGIN *plugin = &pContext->plugin;
    // Any action other than KEST_SHARE_ENC_LOCK is reported as "decrypt". Any failed argument
    // skips the action.
    if (KESTPluginSetArg(plugin, "SHARE_NAME", pContext->szName) != 0 ||
        KESTPluginSetArg(plugin, "SHARE_PATH", pContext->szPath) != 0 ||
        KESTPluginSetArg(plugin, "ENC_ACTION", pContext->action == KEST_SHARE_ENC_LOCK ? "encrypt" : "decrypt") != 0 ||
        KESTPluginSetArgInt(plugin, "RESULT", pContext->result) != 0)
        return -1;
    return KESTPluginAction(stage, plugin);
}
