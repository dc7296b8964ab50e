// A share's folder taken to its new path, and the change that does no
// more: a rename, a move on the same volume, a copy to another volume.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "kestea.h"
#include "kestshareops.h"
#include "share_internal.h"
#include "share_move_internal.h"
#include "share_set_internal.h"

namespace kest::sdk::share::set {

// Records the source, then picks how the folder travels. Nothing moves when the path is unchanged
// and no decryption runs. A rename is done later by finish when both paths share a volume, the
// route is ViaTmp and no decryption runs. Otherwise the data is copied here. Returns 0 or -1.
int FolderMove::start(Change &c, KEST_SHARE_DB *db, std::string from) {
    // source is set before any early return, because place and discard read it later.
    source = std::move(from);
    const char *newPath = c.share->szPath;
    if (source == newPath && !decrypting) return 0;
    // While c.mounts is set, the change is refused with a bad-device-name error before anything on
    // disk is touched.
    if (c.mounts) {
        KEST_SET_ERROR(KLIB_ERR_BAD_DEVICE_NAME);
        return -1;
    }
    // A failure here is only logged, and the move goes on.
    if (ShareWriteBioDisable(newPath) != 0) KEST_LOG_ERR("Failed to Check and Set write bio of share[%s]", newPath);
    char srcVol[kVolBufSize], newVol[kVolBufSize];
    // Both volume paths are needed to choose between a rename and a copy; if either path cannot be
    // resolved, the change fails.
    if (KESTShareVolPathGet(source.c_str(), srcVol, sizeof srcVol) != 0 ||
        KESTShareVolPathGet(newPath, newVol, sizeof newVol) != 0) {
        KEST_LOG_ERR("Illegal path old:[%s], new:[%s]", source.c_str(), newPath);
        return -1;
    }
    // Example: both paths on the same volume, route ViaTmp, not decrypting: nothing is copied, and
    // finish renames the folder once the store has succeeded. The Direct route, a volume change or
    // a decryption each fall through to a copy.
    if (std::strcmp(srcVol, newVol) == 0 && route == CopyRoute::ViaTmp && !decrypting) {
        how = Move::SameVolume;
        return 0;
    }
    how = Move::Copy;
    // A locked share has no folder: only its lower directory moves.
    if (encrypted(c.dbOld->attr) && KESTShareCheckFolderState(source.c_str()) == 0) return 0;
    // For every route except Direct, the old share is set forbidden before the copy, and
    // c.forbidden remembers that this was done.
    if (route != CopyRoute::Direct) {
        if (ShareSetForbidden(db, c.dbOld.get(), c.oldName) != 0) return -1;
        c.forbidden = true;
    }
    // The plain folder an encryption copies from stays until smb.conf
    // serves the share encrypted.
    const unsigned step = route == CopyRoute::Direct ? KEST_SHARE_MOVE_DIRECT : KEST_SHARE_MOVE_COPY_TO_TMP;
    // Direct copies straight into newPath. The other routes copy into a temporary area that place
    // later moves from; step only labels the log line.
    const int moved = route == CopyRoute::Direct
                          ? move_copy_direct(source.c_str(), newPath, c.progress)
                          : change_peers.move(source.c_str(), newPath, KEST_SHARE_MOVE_COPY_TO_TMP, c.progress);
    if (moved != 0) {
        KEST_LOG_ERR("Failed to Copy share's data: step=0x%X, oldpath=%s, newpath=%s", step, source.c_str(), newPath);
        return -1;
    }
    return 0;
}

// Runs after the store, with the store's result in rc. A same-volume move renames the folder,
// syncs names and renames extended attributes. A copy off the Direct route places the temporary
// data, or leaves that to after_dump, and removes it on any failure. Returns rc, set to -1 on a
// new failure.
int FolderMove::finish(const Change &c, int rc) const {
    const char *oldPath = c.dbOld->szPath;
    const char *newPath = c.share->szPath;
    if (how == Move::SameVolume) {
        // The rename runs only after a successful store. EROFS gets its own read-only error so
        // callers can tell it from other rename failures.
        if (rc == 0 && ::rename(oldPath, newPath) != 0) {
            KEST_LOG_ERR("Failed to rename[%s]->[%s], errno=%m", oldPath, newPath);
            KEST_SET_ERROR(errno == EROFS ? KLIB_ERR_READ_ONLY_FS : KLIB_ERR_RENAME_FAILED);
            rc = -1;
        }
        if (rc == 0) folder_names_sync({oldPath, newPath});
        // The result of the extended-attribute rename is ignored and never fails the change.
        if (rc == 0) (void)KESTEARename(oldPath, newPath, -1, nullptr);
    } else if (how == Move::Copy && route != CopyRoute::Direct) {
        // When copy_after_dump holds, placing waits for after_dump. Otherwise place runs here, and
        // its failure fails the change.
        if (rc == 0 && !copy_after_dump(c) && !place(c)) rc = -1;
        // Any failure, from the store or from placing, removes the temporary copy.
        if (rc != 0) change_peers.move(nullptr, newPath, KEST_SHARE_MOVE_TMP_REMOVE, nullptr);
    }
    return rc;
}

// True only for a recorded copy along ViaTmp whose source is a plain share or a decryption. In
// that case the temporary data stays until after_dump places it.
bool FolderMove::copy_after_dump(const Change &c) const {
    return c.recorded && how == Move::Copy && route == CopyRoute::ViaTmp && (decrypting || !encrypted(c.dbOld->attr));
}

// Moves the temporary data into newPath. Returns true on success, or false with a log line.
bool FolderMove::place(const Change &c) const {
    const char *newPath = c.share->szPath;
    if (change_peers.move(source.c_str(), newPath, KEST_SHARE_MOVE_FROM_TMP, nullptr) == 0) return true;
    KEST_LOG_ERR("Failed to Move tmp data to new share: old path: %s, new path: %s", source.c_str(), newPath);
    return false;
}

// Captures the error code, then removes the temporary data. Where NFS is supported and the path
// changed, it also updates the exports file with newPath and source. Returns the captured code so
// the caller can set it again.
int FolderMove::discard(const Change &c) const {
    const char *newPath = c.share->szPath;
    // The code is read before cleanup, so the error reported is the one from before these calls.
    const int code = KLIBCErrorGet();
    change_peers.move(nullptr, newPath, KEST_SHARE_MOVE_TMP_REMOVE, nullptr);
    if (KLIBCConfSupportCheck("supportNFS") == 1 && std::strcmp(newPath, source.c_str()) != 0)
        (void)change_peers.nfs_change_path(kExportsFile, newPath, source.c_str());
    return code;
}

namespace {

// A share renamed or given another path, neither encrypted nor decrypted
// by the change (nor an encrypted share moved with its encryption kept:
// share_set_enc_move.cpp).
class PlainChange final : public Kind {
public:
    // The stored old path becomes the source of the move.
    int prepare(Change &c, KEST_SHARE_DB *db) override { return folder_.start(c, db, c.dbOld->szPath); }
    // Reports the choice that start made, so callers know whether a rename, a copy or nothing
    // happens.
    Move move() const override { return folder_.how; }

    // For an old share stored encrypted whose folder moves, its lower directory and keys follow
    // first. Their result goes to finish, so a failure there skips the rename or clears the
    // temporary copy.
    int after_store(Change &c) override {
        int rc = 0;
        if (encrypted(c.dbOld->attr) && folder_.how != Move::None) rc = lower_follow(c);
        return folder_.finish(c, rc);
    }

    // Returns 0 when placing was not deferred or placing succeeds. Otherwise it discards the copy
    // and sets the code that discard captured.
    int after_dump(Change &c) override {
        if (!folder_.copy_after_dump(c) || folder_.place(c)) return 0;
        KEST_SET_ERROR(folder_.discard(c));
        return -1;
    }

private:
    // A share stored encrypted and stored plain now, its mount standing:
    // its lower directory and key files go with the folder.
    int lower_follow(Change &c) const {
        KESTSHARE *share = c.share;
        // The old lower path is looked up only when the new one resolved; an empty result on
        // either side returns -1 before anything moves.
        const std::string newLower = lower_path(share->szName, share);
        const std::string oldLower = newLower.empty() ? std::string() : lower_path(c.oldName, c.dbOld.get());
        if (newLower.empty() || oldLower.empty()) return -1;
        int rc = 0;
        if (folder_.how == Move::SameVolume) {
            // Only a failed copy sets rc. The rename's result decides just whether names are
            // synced.
            if (::rename(oldLower.c_str(), newLower.c_str()) == 0) folder_names_sync({oldLower.c_str(), newLower.c_str()});
        } else if (change_peers.move(oldLower.c_str(), newLower.c_str(), KEST_SHARE_MOVE_ALL, c.progress) != 0) {
            KEST_LOG_ERR("Failed to move data: old path: %s, new path: %s", oldLower.c_str(), newLower.c_str());
            rc = -1;
        }
        // The key files are renamed only after the lower directory has moved.
        if (rc == 0 && enc(kEncKeyMove, share->szName, c.dbOld.get(), 0) != 0) {
            KEST_LOG_ERR("Failed to rename encrypted key [%s] -> [%s].", c.oldName, share->szName);
            rc = -1;
        }
        return rc;
    }

    // Carries the move's state from prepare through after_store and after_dump.
    FolderMove folder_;
};

}  // namespace

std::unique_ptr<Kind> plain_change() { return std::make_unique<PlainChange>(); }

}  // namespace kest::sdk::share::set
