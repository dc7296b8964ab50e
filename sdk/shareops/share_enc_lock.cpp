/*
 * Locks an encrypted share: the request's share, or one read by name, is unmounted, and a share
 * read here is stored again.
 */
#include "kestguard.hpp"
#include "kestshareops.h"
#include "share_enc_internal.h"

using namespace kest::sdk::share::enc;

namespace {

int lock(KEST_SHARE_ENC_INFO &info) {
    const auto name = request_name(info);
    if (!name) return -1;
    ShareHold hold(info);
    KESTSHARE *share = hold.get(*name, "KESTShareGet");
    if (!share) return -1;
    const int rc = unmount(*share, *name);
    // Any unmount result other than 1 is returned as it is, without storing.
    if (rc != 1) return rc;
    if (hold.read_here() && !store(*share)) return -1;
    return 0;
}

}  // namespace

extern "C" int ShareEncLock(KEST_SHARE_ENC_INFO *pInfo) noexcept {
    KEST_CHECK_PTR(pInfo, -1);
    return KEST_GUARDED(-1, lock(*pInfo));
}
