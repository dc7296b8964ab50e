// An encrypted share that stays encrypted: given another path, its mount
// comes off, its lower directory and key files move before smb.conf names
// the new path, and it is mounted there after where its key file gives its
// key; kept where it stands, its key files follow a new name.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "kestea.h"
#include "kestshareops.h"
#include "share_intent.h"
#include "share_internal.h"
#include "share_set_internal.h"

namespace kest::sdk::share::set {
namespace {

class EncryptedMove final : public Kind {
public:
    int prepare(Change &c, KEST_SHARE_DB *db) override;
    Move move() const override { return how_; }
    // Its data moved with the lower directory.
    int after_store(Change &) override { return 0; }
    int after_dump(Change &c) override;
    void undo(Change &c) override;

private:
    int start(Change &c, KEST_SHARE_DB *db);

    Move how_ = Move::None;
    bool wasOpen_ = false;     // the share was mounted
    bool lowerMoved_ = false;  // renamed, or copied into the target's @tmp
    std::string oldLower_, newLower_;
};

int EncryptedMove::prepare(Change &c, KEST_SHARE_DB *db) {
    if (start(c, db) != 0) return -1;
    // Open at its new path only when its key file mounts it again.
    if (wasOpen_ && enc_key_file_opens(c.dbOld->attr))
        c.share->attr &= ~KEST_SHARE_ATTR_LOCKED;
    else
        c.share->attr |= KEST_SHARE_ATTR_LOCKED;
    return 0;
}

int EncryptedMove::start(Change &c, KEST_SHARE_DB *db) {
    KESTSHARE *share = c.share;
    const char *oldName = c.oldName;
    const char *oldPath = c.dbOld->szPath, *newPath = share->szPath;
    char oldVol[kVolBufSize], newVol[kVolBufSize];
    if (KESTShareVolPathGet(oldPath, oldVol, sizeof oldVol) != 0 || KESTShareVolPathGet(newPath, newVol, sizeof newVol) != 0) {
        KEST_LOG_ERR("Illegal path old:[%s], new:[%s]", oldPath, newPath);
        return -1;
    }
    oldLower_ = lower_path(oldName, c.dbOld.get());
    newLower_ = oldLower_.empty() ? std::string() : lower_path(share->szName, share);
    if (oldLower_.empty() || newLower_.empty()) return -1;
    // Recorded before the first change: a kill from here on is settled with
    // the mount, the lower directory, the key files and exports.
    if (!intent_begin({{IntentOp::EncMove, oldName, share->szName, oldPath, newPath, false, false, ""}})) return -1;
    c.recorded = true;
    how_ = std::strcmp(oldVol, newVol) == 0 ? Move::SameVolume : Move::Copy;
    // One that its key file cannot mount again is stored locked from here
    // on: smb.conf never names it open while its mount is off.
    KESTSHARE parked = *c.dbOld;
    if (open_encrypted(parked.attr) && !enc_key_file_opens(parked.attr)) parked.attr |= KEST_SHARE_ATTR_LOCKED;
    if (ShareSetForbidden(db, &parked, oldName) != 0) return -1;
    c.forbidden = true;
    // Only the encrypted form moves: nothing plain is ever copied.
    if (open_encrypted(c.dbOld->attr)) {
        KESTSHARE open = *c.dbOld;
        if (enc(kEncLock, oldName, &open, 0) != 0) return -1;
        wasOpen_ = true;
    }
    if (how_ == Move::SameVolume) {
        if (::rename(oldLower_.c_str(), newLower_.c_str()) != 0) {
            const int e = errno;
            KEST_LOG_ERR("Failed to move data: old path: %s, new path: %s", oldLower_.c_str(), newLower_.c_str());
            KEST_SET_ERROR(e == EROFS ? KLIB_ERR_READ_ONLY_FS : KLIB_ERR_RENAME_FAILED);
            return -1;
        }
        lowerMoved_ = true;
        folder_names_sync({oldLower_.c_str(), newLower_.c_str()});
        (void)KESTEARename(oldLower_.c_str(), newLower_.c_str(), -1, nullptr);
    } else {
        lowerMoved_ = true;
        if (change_peers.move(oldLower_.c_str(), newLower_.c_str(), KEST_SHARE_MOVE_COPY_TO_TMP, c.progress) != 0) {
            KEST_LOG_ERR("Failed to move data: old path: %s, new path: %s", oldLower_.c_str(), newLower_.c_str());
            return -1;
        }
    }
    if (enc(kEncKeyMove, share->szName, c.dbOld.get(), 0) != 0) {
        KEST_LOG_ERR("Failed to rename encrypted key [%s] -> [%s].", oldName, share->szName);
        return -1;
    }
    return 0;
}

// After smb.conf names the new path: the copy in place, the share mounted
// there when it was and its key file gives its key.
int EncryptedMove::after_dump(Change &c) {
    KESTSHARE *share = c.share;
    if (how_ == Move::Copy && change_peers.move(oldLower_.c_str(), newLower_.c_str(), KEST_SHARE_MOVE_FROM_TMP, nullptr) != 0) {
        KEST_LOG_ERR("Failed to move data: old path: %s, new path: %s", oldLower_.c_str(), newLower_.c_str());
        const int code = KLIBCErrorGet();
        if (KLIBCConfSupportCheck("supportNFS") == 1)
            (void)change_peers.nfs_change_path(kExportsFile, share->szPath, c.dbOld->szPath);
        KEST_SET_ERROR(code);
        return -1;
    }
    lowerMoved_ = false;
    // The placement opens a share folder up.
    if (how_ == Move::Copy) lower_dir_private(newLower_);
    if (wasOpen_) c.enc_mount(share, share->szName);
    return 0;
}

// Failed before the lower directory went in place: it, the key files and
// the mount as they were.
void EncryptedMove::undo(Change &c) {
    if (lowerMoved_) {
        if (how_ == Move::SameVolume && ::rename(newLower_.c_str(), oldLower_.c_str()) == 0)
            (void)KESTEARename(newLower_.c_str(), oldLower_.c_str(), -1, nullptr);
        else if (how_ == Move::Copy)
            change_peers.move(nullptr, newLower_.c_str(), KEST_SHARE_MOVE_TMP_REMOVE, nullptr);
    }
    intent_keys_back();
    if (wasOpen_ && c.enc_mount(c.old.get(), c.oldName) == 1) c.leftLocked = true;
}

// Kept where it stands, renamed or not: the lower directory and the mount
// stay.
class EncryptedInPlace final : public Kind {
public:
    // The share is locked or open as its mount says: a record read before
    // another process locked or unlocked it does not undo that.
    int prepare(Change &c, KEST_SHARE_DB *) override {
        if (mount_root(c.share->szPath))
            c.share->attr &= ~KEST_SHARE_ATTR_LOCKED;
        else
            c.share->attr |= KEST_SHARE_ATTR_LOCKED;
        return 0;
    }

    Move move() const override { return Move::None; }

    // The key files follow the name, in the step that moves them with the
    // data.
    int after_store(Change &c) override {
        KESTSHARE *share = c.share;
        if (std::strcmp(c.dbOld->szName, share->szName) == 0) return 0;
        if (enc(kEncKeyMove, share->szName, c.dbOld.get(), 0) != 0) {
            KEST_LOG_ERR("Failed to rename encrypted key [%s] -> [%s].", c.oldName, share->szName);
            return -1;
        }
        return 0;
    }
};

}  // namespace

std::unique_ptr<Kind> encrypted_move() { return std::make_unique<EncryptedMove>(); }
std::unique_ptr<Kind> encrypted_in_place() { return std::make_unique<EncryptedInPlace>(); }

}  // namespace kest::sdk::share::set
