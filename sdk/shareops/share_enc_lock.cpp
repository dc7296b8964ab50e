#include <unistd.h>

#include <cerrno>

#include "kestguard.hpp"
#include "share_enc_internal.h"

using namespace kest::sdk::share::enc;

namespace {

// errno as the failed tool leaves it for the line's "%m".
int tool_errno(const kest::Result &r) { return r.not_started() || r.lost() ? r.error() : 0; }

int lock(KEST_SHARE_ENC_INFO &info) {
    const auto name = request_name(info);
    if (!name) return -1;
    ShareHold hold(info);
    KESTSHARE *share = hold.get(*name, "KESTShareGet");
    if (!share) return -1;
    if ((share->attr & (KEST_SHARE_ATTR_LOCKED | KEST_SHARE_ATTR_ENCRYPTED)) != KEST_SHARE_ATTR_ENCRYPTED ||
        !share->szPath || !*share->szPath) {
        KEST_LOG(LOG_INFO, "[%s] is not a decrypted share.", name->c_str());
        return 0;
    }
    const kest::Result um = run_plain({kUmount, "-fk", share->szPath});
    if (!um.ok(kest::Policy::AnyNonZeroFails)) {
        errno = tool_errno(um);
        KEST_LOG_ERR("umount(%s) failed. errno=%d/%m", share->szPath, errno);
        // Still mounted: the share stays unlocked.
        KEST_SET_ERROR(KLIB_ERR_CHILD_FAILED);
        return -1;
    }
    // The kernel keeps the mount's key in root's user keyring.
    const kest::Result kc = run_plain({kKeyctl, "clear", "@u"});
    if (!kc.ok(kest::Policy::AnyNonZeroFails)) {
        errno = tool_errno(kc);
        KEST_LOG_ERR("encrypt(%s) failed. errno=%d/%m", share->szPath, errno);
    }
    ::rmdir(share->szPath);
    share->attr |= KEST_SHARE_ATTR_LOCKED;
    if (hold.read_here() && !store(*share)) return -1;
    return 0;
}

}  // namespace

extern "C" int ShareEncLock(KEST_SHARE_ENC_INFO *pInfo) noexcept {
    KEST_CHECK_PTR(pInfo, -1);
    return KEST_GUARDED(-1, lock(*pInfo));
}
