// A new share: its folder made where none is, an encrypted one's lower
// directory, mount and key, its record.
#include <string>

#include "kestshareops.h"
#include "share_set_internal.h"

namespace kest::sdk::share::set {

// Refuses a name the database already holds, then makes the folder when it is absent.
int create_share(Change &c, KEST_SHARE_DB *db) {
    KESTSHARE *share = c.share;
    KESTSHARE *found = nullptr;
    if (KESTShareDBGet(db, share->szName, &found) == 0) {
        KESTShareFree(found);
        KEST_LOG_ERR("Share named %s exised", share->szName);
        KEST_SET_ERROR(KLIB_ERR_SHARE_INVALID);
        return -1;
    }
    KESTShareFree(found);
    const char *path = share->szPath;
    if (!folder_path_safe(path)) return -1;
    // Negative is an error; 0 means no folder, so one is made with 0777 and opened up.
    const int state = KESTShareCheckFolderState(path);
    if (state < 0) return -1;
    if (state == 0) {
        kest::UniqueFd made;
        if (share_folder_make(path, 0777, &made) != 0) return -1;
        folder_open_up(made.get());
    }
    if (encrypted(share->attr)) {
        if (ShareWriteBioDisable(path) != 0) KEST_LOG_ERR("Failed to Check and Set write bio of share[%s]", path);
        const std::string lower = lower_path(share->szName, share);
        if (lower.empty()) return -1;
        kest::UniqueFd made;
        if (share_folder_make(lower.c_str(), 0700, &made) != 0) return -1;
        lower_dir_private(made.get());
        // Stored locked, then mounted and its key written, so nothing
        // plain ever lands in the folder.
        share->attr |= KEST_SHARE_ATTR_LOCKED;
        // A null name stores the record as a new one; c.stored marks it so a failed change can be
        // put back.
        if (KESTShareDBSet(db, nullptr, share) != 0) return -1;
        c.stored = true;
        if (enc(kEncUnlock, share->szName, share, kEncKeyModeRead) != 0) {
            KEST_LOG_ERR("decrypt share [%s] failed.", share->szName);
            return -1;
        }
        share->attr &= ~KEST_SHARE_ATTR_LOCKED;
        KESTSHARE keyed = *share;
        // The key is written from a copy without AUTODECRYPT; the stored record keeps the bit as
        // given.
        keyed.attr &= ~KEST_SHARE_ATTR_AUTODECRYPT;
        if (enc(kEncKeyWrite, share->szName, &keyed, kEncKeyModeRead) != 0) {
            KEST_LOG_ERR("Key re-encrypt failed.");
            return -1;
        }
        // The final store, now unlocked, goes under the share's own name, and its result is the
        // outcome.
        return KESTShareDBSet(db, share->szName, share);
    }
    if (KESTShareDBSet(db, nullptr, share) != 0) return -1;
    c.stored = true;
    return 0;
}

}  // namespace kest::sdk::share::set
