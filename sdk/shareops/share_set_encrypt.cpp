// A plain share encrypted: its plain folder parked beside it, the share
// mounted at its path and the data copied in, the plain folder dropped
// once smb.conf serves the share encrypted.
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>

#include "kestea.h"
#include "kestfd.hpp"
#include "kestshareops.h"
#include "share_intent.h"
#include "share_internal.h"
#include "share_move_internal.h"
#include "share_set_internal.h"

namespace kest::sdk::share::set {
namespace {

struct Walk {
    static int check(const char *p, const struct stat *st, int type, struct FTW *f) {
        return ShareNameLengthCheck(p, st, type, f);
    }
};

class Encryption final : public Kind {
public:
    int prepare(Change &c, KEST_SHARE_DB *db) override;
    Move move() const override { return folder_.how; }
    int after_store(Change &c) override;
    int after_dump(Change &) override {
        backup_drop();
        return 0;
    }
    void undo(Change &c) override;

private:
    void backup_drop() const;

    FolderMove folder_;
    std::string backup_;  // the plain folder, parked
};

int Encryption::prepare(Change &c, KEST_SHARE_DB *db) {
    KESTSHARE *share = c.share;
    const char *oldPath = c.dbOld->szPath;
    const char *newPath = share->szPath;
    if (ShareWriteBioDisable(newPath) != 0) KEST_LOG_ERR("Failed to Check and Set write bio of share[%s]", newPath);
    // The walk stops (1) at a name the encrypted form cannot hold.
    const int walked = ::nftw(oldPath, Walk::check, 20, FTW_PHYS);
    if (walked < 0) {
        KEST_LOG_ERR("nftw failed");
        KEST_SET_ERROR(KLIB_ERR_BAD_PATH);
        return -1;
    }
    if (walked != 0) return -1;
    if (c.mounts) {
        KEST_SET_ERROR(KLIB_ERR_BAD_DEVICE_NAME);
        return -1;
    }
    char bkp[4096];
    std::snprintf(bkp, sizeof bkp, "%s_bkp%ld", oldPath, static_cast<long>(std::time(nullptr)));
    // Recorded before the share is stored locked: a kill from here on
    // is settled with the plain folder, the mount and the key files.
    const std::string lower = lower_path(share->szName, share);
    if (lower.empty()) return -1;
    struct stat st {};
    if (!intent_begin({{IntentOp::Encrypt, c.oldName, share->szName, oldPath, newPath, ::lstat(lower.c_str(), &st) != 0,
                        false, bkp}}))
        return -1;
    c.recorded = true;
    c.dbOld->attr |= kLockBits;
    if (ShareSetForbidden(db, c.dbOld.get(), c.oldName) != 0) return -1;
    c.forbidden = true;
    if (::rename(oldPath, bkp) != 0) {
        const int e = errno;
        KEST_LOG_ERR("Failed to rename[%s]->[%s], errno=%m", oldPath, bkp);
        KEST_SET_ERROR(e == EROFS ? KLIB_ERR_READ_ONLY_FS : KLIB_ERR_RENAME_FAILED);
        return -1;
    }
    backup_ = bkp;
    if (KESTEARename(oldPath, bkp, -1, nullptr) != 0) return -1;
    KESTSHARE mounting = *share;
    mounting.attr |= KEST_SHARE_ATTR_LOCKED;
    if (enc(kEncUnlock, share->szName, &mounting, kEncKeyModeRead) != 0) {
        KEST_LOG_ERR("decrypt share [%s] failed.", share->szName);
        return -1;
    }
    folder_.route = CopyRoute::Direct;
    return folder_.start(c, db, backup_);
}

int Encryption::after_store(Change &c) {
    KESTSHARE *share = c.share;
    int rc = 0;
    if (!(share->attr & KEST_SHARE_ATTR_AUTODECRYPT) && enc(kEncKeyWrite, share->szName, share, kEncKeyModeRead) != 0) {
        KEST_LOG_ERR("Key re-encrypt failed.");
        rc = -1;
    }
    return folder_.finish(c, rc);
}

// The plain folder back in place of the mount.
void Encryption::undo(Change &c) {
    if (backup_.empty()) return;
    const char *oldPath = c.dbOld->szPath;
    enc(kEncLock, c.share->szName, c.share, 0);
    ::rmdir(oldPath);
    if (::rename(backup_.c_str(), oldPath) == 0)
        (void)KESTEARename(backup_.c_str(), oldPath, -1, nullptr);
    else
        KEST_LOG_ERR("Failed to rename[%s]->[%s], errno=%m", backup_.c_str(), oldPath);
}

// The plain folder goes by way of @tmp, to a place a removal record names
// before it moves: killed once it is there, the next settle removes it.
void Encryption::backup_drop() const {
    const std::string parked = park_name(backup_.c_str(), {});
    kest::UniqueFd held;
    const std::string removal = parked.empty() ? std::string() : intent_removal_begin({parked}, held);
    if (removal.empty()) {
        // Not recorded: it goes where it is, while this change's record stands.
        if (change_peers.remove_dir(backup_.c_str(), 0) == -1)
            KEST_LOG_ERR("Failed to remove the dir which path=%s and type = [0]", backup_.c_str());
        return;
    }
    if (change_peers.park(backup_.c_str(), parked.c_str()) != 0)
        KEST_LOG_ERR("Move %s to @tmp failed. kesterr=0x%04x", backup_.c_str(), static_cast<unsigned>(KLIBCErrorGet()));
    else if (change_peers.remove_dir(parked.c_str(), 0) == -1)
        KEST_LOG_ERR("Failed to remove the dir which path=%s and type = [0]", parked.c_str());
    (void)::unlink(removal.c_str());
}

}  // namespace

std::unique_ptr<Kind> encryption() { return std::make_unique<Encryption>(); }

}  // namespace kest::sdk::share::set
