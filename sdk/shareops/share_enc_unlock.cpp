#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "kestshareops.h"
#include "kesttree_root.hpp"
#include "share_enc_internal.h"

namespace kest::sdk::share::enc {

namespace {

// A folder the mount needs: made when nothing (or no directory) is there.
bool folder_ready(const std::string &path, mode_t mode) {
    const int state = KESTShareCheckFolderState(path.c_str());
    if (state < 0) return false;
    if (state == 1) return true;
    // What stands there goes from its parent held (a link itself).
    (void)kest::tree::remove_path(path.c_str());
    if (::mkdir(path.c_str(), 0700) != 0) {
        KEST_LOG_ERR("Failed to mkdir(%s)", path.c_str());
        KEST_SET_ERROR(KLIB_ERR_MKDIR_FAILED);
        return false;
    }
    // Made 0700 first so nobody enters it before its mode is the one meant.
    if (mode != 0700) ::chmod(path.c_str(), mode);
    return true;
}

}  // namespace

int unlock(KEST_SHARE_ENC_INFO &info) {
    const auto name = request_name(info);
    if (!name) return -1;
    ShareHold hold(info);
    const bool given = info.pShare != nullptr;
    KESTSHARE *share = hold.get(*name, "KESTShareGet");
    if (!share) return -1;
    if (given) share->lenEncKey = info.keyLen;
    if ((share->attr & (KEST_SHARE_ATTR_LOCKED | KEST_SHARE_ATTR_ENCRYPTED)) !=
        (KEST_SHARE_ATTR_LOCKED | KEST_SHARE_ATTR_ENCRYPTED)) {
        KEST_LOG(LOG_INFO, "[%s] is not an encrypted share.", name->c_str());
        return 0;
    }
    if (KeyVerify(&info) != 0) {
        KEST_LOG(LOG_DEBUG, "KeyVerify failed.");
        return -1;
    }
    if (KESTShareEncryptionPathGet(&info) != 0) {
        KEST_LOG_ERR("get EncPath failed.");
        return -1;
    }
    const std::string lower(info.szLowerPath), folder(share->szPath ? share->szPath : "");
    // The lower directory holds the data as stored: nobody else may enter it.
    if (!folder_ready(lower, 0700)) return -1;
    const bool made = KESTShareCheckFolderState(folder.c_str()) == 0;
    if (!folder_ready(folder, 0777)) return -1;
    const int keyBytes = share->lenEncKey == 16 ? 16 : 32;
    share->lenEncKey = keyBytes;
    const std::string options = "key=passphrase:passphrase_passwd_fd=0,ecryptfs_cipher=aes,ecryptfs_key_bytes=" +
                                std::to_string(keyBytes) +
                                ",ecryptfs_passthrough=n,no_sig_cache,ecryptfs_enable_filename_crypto=y";
    Secret passphrase, input;
    bool mounted = false;
    if (secret_field(info.szPassphrase, sizeof info.szPassphrase, passphrase)) {
        // On the tool's standard input: never in an argument others can read.
        input.append("passphrase_passwd=").append(passphrase.str()).append("\n");
        mounted = run_fed({kMount, lower, folder, "-o", options}, input.str(), false)
                      .ok(kest::Policy::AnyNonZeroFails);
    }
    if (!mounted) {
        KEST_LOG_ERR("decrypt(%s) failed.", name->c_str());
        // A locked share has no share folder.
        if (made) ::rmdir(folder.c_str());
        KEST_SET_ERROR(KLIB_ERR_AUX_COMMAND);
        return -1;
    }
    share->attr &= ~static_cast<uint32_t>(KEST_SHARE_ATTR_LOCKED);
    if (hold.read_here() && !store(*share)) return -1;
    return 0;
}

}  // namespace kest::sdk::share::enc
