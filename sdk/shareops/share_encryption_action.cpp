/*
 * Dispatches KESTShareEncryptionAction: lock and unlock run with the plug-ins around them, the
 * other actions go to their own routines, and an unknown code is logged and fails with -1.
 */
#include "kestguard.hpp"
#include "kestshareops.h"
#include "share_enc_internal.h"

using namespace kest::sdk::share::enc;

namespace {

int act(int action, KEST_SHARE_ENC_INFO &info) {
    switch (action) {
    case KEST_SHARE_ENC_LOCK:
    case KEST_SHARE_ENC_UNLOCK:
        return with_plugins(action, info);
    case KEST_SHARE_ENC_KEY_WRITE:
        return ShareEncKeyFileWrite(&info);
    case KEST_SHARE_ENC_KEY_VERIFY:
        return KeyVerify(&info);
    case KEST_SHARE_ENC_EXPORT_SEND:
        return export_send(info);
    case KEST_SHARE_ENC_PATH_GET:
        return lower_path_action(info);
    case KEST_SHARE_ENC_KEY_MOVE:
        return key_move(info);
    case KEST_SHARE_ENC_REMOVE:
        return encryption_remove(info);
    default:
        KEST_LOG_ERR("Unknown action: %d", action);
        KEST_SET_ERROR(KLIB_ERR_UNICODE);
        return -1;
    }
}

}  // namespace

extern "C" int KESTShareEncryptionAction(int action, KEST_SHARE_ENC_INFO *pInfo) noexcept {
    // The error state is cleared first, so an error read after the call comes from this action.
    KLIBCErrorSet(0);
    if (!pInfo) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    return KEST_GUARDED(-1, act(action, *pInfo));
}
