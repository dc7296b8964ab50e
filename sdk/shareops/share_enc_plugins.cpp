/*
 * Runs a lock or unlock between the PRE and POST phases of the share encryption plug-ins, giving
 * them the share's name, its path, the action and, for POST, the action's result. A PRE failure is
 * only logged, and the action runs regardless.
 */
#include <memory>
#include <string>

#include "kesterrorkeep.hpp"
#include "kestplugin.h"
#include "kestshareops.h"
#include "share_enc_internal.h"

namespace kest::sdk::share::enc {

int with_plugins(int action, KEST_SHARE_ENC_INFO &info) {
    const auto name = request_name(info);
    if (!name) return -1;
    auto ctx = std::make_unique<KEST_SHARE_ENC_PLUGIN>();
    // szName points into name, which lives until the function returns, after the plug-in exit.
    ctx->szName = name->c_str();
    ctx->action = action;
    {
        // Read for its path alone: the action reads (and stores) its own.
        KESTSHARE *read = nullptr;
        const KESTSHARE *share = info.pShare;
        if (!share) {
            if (KESTShareGet(name->c_str(), &read) != 0 || !read) {
                KEST_LOG_ERR("KESTShareGet(%s) failed, kesterr=0x%04X", name->c_str(),
                             static_cast<unsigned>(KLIBCErrorGet()));
                KESTShareFree(read);
                return -1;
            }
            share = read;
        }
        set_field(ctx->szPath, sizeof ctx->szPath, share->szPath ? share->szPath : "");
        // read stays null when the request brought its own share; ctx keeps only a copy of the
        // path, so the share read here can be released now.
        KESTShareFree(read);
    }
    if (KESTPluginInit("share", "share_encryption_action", &ctx->plugin) != 0) {
        KEST_LOG_ERR("Fail to do plugin init" KEST_ERR_FMT, KEST_ERR_ARGS);
        // The plug-in calls leave the state alone, and the action cleared it.
        KEST_SET_ERROR(KLIB_ERR_OPEN_FAILED);
        return -1;
    }
    if (SharePluginEncRun(KEST_PLUGIN_PRE, ctx.get()) != 0) KEST_LOG_ERR("Fail to execute share plugin (PRE)");
    // Lock goes through the public entry ShareEncLock, while unlock goes straight to the internal
    // action.
    const int rc = action == KEST_SHARE_ENC_LOCK ? ShareEncLock(&info) : unlock(info);
    const kest::diag::ErrorStateKeep keep;
    ctx->result = rc;
    if (SharePluginEncRun(KEST_PLUGIN_POST, ctx.get()) != 0) KEST_LOG_ERR("Fail to execute share plugin (POST)");
    if (KESTPluginExit(&ctx->plugin) != 0) KEST_LOG_ERR("Fail to do plugin exit" KEST_ERR_FMT, KEST_ERR_ARGS);
    return rc;
}

}  // namespace kest::sdk::share::enc
