// The settling's calls up in a program linked without the share operations:
// nothing here can mount an encrypted share or clear what the modules above
// keep of a deleted one, and that is said.
#include "share_change_internal.h"

namespace kest::sdk::share {

__attribute__((weak)) int enc_remount_unlock(EncRequest &req) {
    KEST_LOG_ERR("cannot mount share [%s]: the share operations are not linked in, it stays locked.",
                 req.name.c_str());
    KEST_SET_ERROR(KLIB_ERR_NOT_SUPPORTED);
    return -1;
}

__attribute__((weak)) void deleted_share_forget(const KESTSHARE &share, bool) {
    KEST_LOG_ERR("share [%s] deleted: the share operations are not linked in, what other files keep of it stays.",
                 share.szName ? share.szName : "");
}

}  // namespace kest::sdk::share
