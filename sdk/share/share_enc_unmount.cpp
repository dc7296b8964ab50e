/*
 * Locks an unlocked encrypted share: it force-unmounts the share's path, clears root's user
 * keyring and removes the mount point. The locked mark is set on the in-memory record only.
 */
#include <unistd.h>

#include <cerrno>

#include "share_enc_base.h"

namespace kest::sdk::share::enc {

namespace {

// errno as the failed tool leaves it for the line's "%m".
int tool_errno(const kest::Result &r) { return r.not_started() || r.lost() ? r.error() : 0; }

}  // namespace

int unmount(KESTSHARE &share, const std::string &name) {
    // Goes on only when ENCRYPTED is set, LOCKED is not, and a path exists; anything else returns
    // 0.
    if ((share.attr & (KEST_SHARE_ATTR_LOCKED | KEST_SHARE_ATTR_ENCRYPTED)) != KEST_SHARE_ATTR_ENCRYPTED ||
        !share.szPath || !*share.szPath) {
        KEST_LOG(LOG_INFO, "[%s] is not a decrypted share.", name.c_str());
        return 0;
    }
    const kest::Result um = run_plain({kUmount, "-fk", share.szPath});
    if (!um.ok(kest::Policy::AnyNonZeroFails)) {
        errno = tool_errno(um);
        KEST_LOG_ERR("umount(%s) failed. errno=%d/%m", share.szPath, errno);
        // Still mounted: the share stays unlocked.
        KEST_SET_ERROR(KLIB_ERR_CHILD_FAILED);
        return -1;
    }
    // The kernel keeps the mount's key in root's user keyring.
    const kest::Result kc = run_plain({kKeyctl, "clear", "@u"});
    // A failed keyring clear is logged, but the share still counts as locked because it is already
    // unmounted.
    if (!kc.ok(kest::Policy::AnyNonZeroFails)) {
        errno = tool_errno(kc);
        KEST_LOG_ERR("encrypt(%s) failed. errno=%d/%m", share.szPath, errno);
    }
    ::rmdir(share.szPath);
    share.attr |= KEST_SHARE_ATTR_LOCKED;
    return 1;
}

int lock_given(KEST_SHARE_ENC_INFO &info) {
    const auto name = request_name(info);
    if (!name || !info.pShare) return -1;
    // Both of unmount's 0 and 1 count as success.
    return unmount(*info.pShare, *name) < 0 ? -1 : 0;
}

int lower_path_action(KEST_SHARE_ENC_INFO &info) {
    // Cleared first, so an earlier error code is not left behind after a successful lookup.
    KLIBCErrorSet(0);
    if (!request_name(info)) return -1;
    return KESTShareEncryptionPathGet(&info);
}

}  // namespace kest::sdk::share::enc
