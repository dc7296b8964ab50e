// KESTShareSet: the checks, the file index and the plug-ins around the
// change, the change recorded and carried out under the exclusive share
// lock by its kind (share_set_internal.h says which file holds which).
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "kestacl.hpp"
#include "kesterrorkeep.hpp"
#include "kestbackup.h"
#include "kestea.h"
#include "kestfs.h"
#include "kestguard.hpp"
#include "kestmem.hpp"
#include "kestrun.hpp"
#include "kestservice.h"
#include "kestshareops.h"
#include "kesttree.hpp"
#include "platform/folder_acl.h"
#include "share_change_internal.h"
#include "share_intent.h"
#include "share_internal.h"
#include "share_set_internal.h"

namespace kest::sdk::share::set {

// The mode changes of root's own folders just made stay in this file: the
// share-contents check of the source tree allows them here only.
void folder_open_up(int folder) {
    // The kernel's call takes a path: the descriptor's own.
    if (kest::platform::folder_acl_init(kest::tree::fd_path(folder).c_str()) < 1) (void)::fchmod(folder, 0777);
}

void lower_dir_private(const std::string &lower) { ::chmod(lower.c_str(), 0700); }
void lower_dir_private(int lower) { (void)::fchmod(lower, 0700); }

}  // namespace kest::sdk::share::set

namespace {

using namespace kest::sdk::share;
using namespace kest::sdk::share::set;

// One KESTShareSet call.
class ShareSetRun {
public:
    ShareSetRun(const char *oldName, KESTSHARE *share, KEST_COPY_OPTIONS *progress) {
        c_.oldName = oldName;
        c_.share = share;
        c_.progress = progress;
    }

    int run();

private:
    int checks();
    int index_prepare();
    int locked_part(KEST_SHARE_DB *db);
    bool old_unchanged(KEST_SHARE_DB *db);
    int update(KEST_SHARE_DB *db);
    std::unique_ptr<Kind> kind_of_change();
    void after_success();
    void index_undo();

    Change c_;
    std::unique_ptr<Kind> kind_;  // none for a creation
    enum class IndexUndo { None, NotifyEnd, TurnBackOn } indexUndo_ = IndexUndo::None;
};

int ShareSetRun::checks() {
    KESTSHARE *share = c_.share;
    if (!share || !share->szName || !*share->szName || !share->szPath || !*share->szPath) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    if (!BlKLIBIsShareName(share->szName)) {
        KEST_LOG_ERR("Bad BlKLIBIsShareName with %s", share->szName);
        KEST_SET_ERROR(KEST_SHARE_ERR_BAD_NAME);
        return -1;
    }
    // Only a record the database would store reaches the folders.
    if (KESTSHARE *valid = KESTShareAlloc(share); valid)
        KESTShareFree(valid);
    else
        return -1;
    if (c_.oldName) {
        KESTSHARE *old = nullptr;
        if (KESTShareGet(c_.oldName, &old) != 0) return -1;
        c_.old.reset(old);
    }
    if (!ShareVolumeWritableCheck(share->szPath)) return -1;
    if (c_.old && !ShareVolumeWritableCheck(c_.old->szPath)) return -1;
    return 0;
}

int ShareSetRun::index_prepare() {
    const KESTSHARE *old = c_.old.get();
    const bool newIndex = c_.share->attr & KEST_SHARE_ATTR_FILEINDEX;
    const bool oldIndex = old && (old->attr & KEST_SHARE_ATTR_FILEINDEX);
    if (newIndex && !oldIndex) {
        const int enough = change_peers.findex_space_enough(c_.share->szPath);
        if (enough == 0) KEST_SET_ERROR(KLIB_ERR_WRITE_FAILED);
        if (enough != 1) return -1;
    }
    if (oldIndex && newIndex && !locked(old->attr)) {
        change_peers.findex_notify(old->szName, 1);
        indexUndo_ = IndexUndo::NotifyEnd;
    } else if (oldIndex && !newIndex) {
        change_peers.findex_set(2, old->szName);
        indexUndo_ = IndexUndo::TurnBackOn;
    }
    return 0;
}

void ShareSetRun::index_undo() {
    if (indexUndo_ == IndexUndo::TurnBackOn)
        change_peers.findex_set(1, c_.old->szName);
    else if (indexUndo_ == IndexUndo::NotifyEnd)
        change_peers.findex_notify(c_.old->szName, 0);
}

// Picked from the database copy of the old share and the new record; an
// encrypted record keeps the key length stored.
std::unique_ptr<Kind> ShareSetRun::kind_of_change() {
    KESTSHARE *share = c_.share;
    const KESTSHARE *dbOld = c_.dbOld.get();
    if (open_encrypted(dbOld->attr) && KESTShareStatusIsNormal(share->attr)) return decryption();
    if (KESTShareStatusIsNormal(dbOld->attr) && open_encrypted(share->attr)) return encryption();
    if (!encrypted(share->attr)) return plain_change();
    share->lenEncKey = dbOld->lenEncKey;
    if (!encrypted(dbOld->attr)) return plain_change();
    if (std::strcmp(dbOld->szPath, share->szPath) == 0) return encrypted_in_place();
    return encrypted_move();
}

int ShareSetRun::update(KEST_SHARE_DB *db) {
    const char *oldName = c_.oldName;
    KESTSHARE *dbOld = nullptr;
    if (KESTShareDBGet(db, oldName, &dbOld) != 0) {
        KEST_LOG_ERR("Failed to get share naming %s", oldName);
        return -1;
    }
    c_.dbOld.reset(dbOld);
    const char *oldPath = c_.dbOld->szPath;
    const char *newPath = c_.share->szPath;
    if (!oldPath || !*oldPath || !newPath || !*newPath) {
        KEST_LOG_ERR("There is no path configuration in share %s", oldName);
        KEST_SET_ERROR(KLIB_ERR_NOT_AVAILABLE);
        return -1;
    }
    const int mp = KESTFSHasMountPoint(oldPath);
    if (mp == 1)
        c_.mounts = !encrypted(c_.dbOld->attr);
    else if (mp < 0)
        KEST_LOG_ERR("Fail to check KESTFSHasMountPoint(%s)" KEST_ERR_FMT, oldPath, KEST_ERR_ARGS);

    if (std::strcmp(oldPath, newPath) != 0 && !folder_path_safe(newPath)) return -1;
    // Only a mounted share has plain data to copy out: a locked one (locked
    // since the caller read it, say) stored plain would show none of it.
    if (encrypted(c_.dbOld->attr) && !encrypted(c_.share->attr) && !mount_root(oldPath)) {
        KEST_LOG_ERR("Refused to decrypt [%s]: it is locked", oldName);
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    kind_ = kind_of_change();
    if (kind_->prepare(c_, db) != 0) return -1;

    if (KESTShareDBSet(db, oldName, c_.share) != 0) {
        if (kind_->move() == Move::Copy) change_peers.move(nullptr, newPath, KEST_SHARE_MOVE_TMP_REMOVE, nullptr);
        return -1;
    }
    c_.stored = true;
    if (names_follow(c_, kind_->move() != Move::None) != 0) return -1;
    return kind_->after_store(c_);
}

// The share as read before the lock is what the change is recorded and
// told from: another change of its path, name or encryption in between
// (a settle's too) makes this one refused, never carried out on a mix of
// the two.
bool ShareSetRun::old_unchanged(KEST_SHARE_DB *db) {
    const KESTSHARE *old = c_.old.get();
    KESTSHARE *now = nullptr;
    if (KESTShareDBGet(db, c_.oldName, &now) != 0) {
        KESTShareFree(now);
        return false;
    }
    const uint32_t bits = KEST_SHARE_ATTR_ENCRYPTED | KEST_SHARE_ATTR_LOCKED;
    const bool same = old && now->szPath && now->szName && std::strcmp(now->szPath, old->szPath) == 0 &&
                      std::strcmp(now->szName, old->szName) == 0 && (now->attr & bits) == (old->attr & bits);
    KESTShareFree(now);
    if (!same) {
        KEST_LOG_ERR("Share %s changed since it was read: not changed", c_.oldName);
        KEST_SET_ERROR(KLIB_ERR_SHARE_INVALID);
    }
    return same;
}

int ShareSetRun::locked_part(KEST_SHARE_DB *db) {
    const char *oldName = c_.oldName;
    KESTSHARE *share = c_.share;
    const KESTSHARE *old = c_.old.get();
    const auto key = share_key(share->szName);
    if (!key || key->empty()) {
        if (key) KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    const bool exists = KESTShareDBCheckExists(db, key->c_str(), static_cast<int>(key->size()), nullptr, 0) == 1;
    const bool caseRename = oldName && KLIBCUnicodeUTF8StrCaseCmp(oldName, share->szName) == 0;
    if (!caseRename && exists) {
        KEST_SET_ERROR(KLIB_ERR_SHARE_INVALID);
        return -1;
    }
    if (caseRename && !exists) {
        KEST_SET_ERROR(KLIB_ERR_NO_SUCH_SHARE);
        return -1;
    }
    if (oldName) {
        const auto oldKey = share_key(oldName);
        if (!oldKey ||
            KESTShareDBCheckExists(db, oldKey->c_str(), static_cast<int>(oldKey->size()), nullptr, 0) != 1) {
            KEST_SET_ERROR(KLIB_ERR_NO_SUCH_SHARE);
            return -1;
        }
        if (!old_unchanged(db)) return -1;
    }
    share->attr |= KESTShareDefaultAttrGet(share->szName);

    // A creation or a change is recorded before its first side effect, so
    // that a kill part way is settled by the next call.
    std::vector<IntentShare> intent;
    if (!encrypted(share->attr) && !oldName) {
        struct stat st {};
        intent.push_back({IntentOp::Set, "", share->szName, "", share->szPath, ::lstat(share->szPath, &st) != 0, false, ""});
    } else if (old && encrypted(share->attr) && encrypted(old->attr) &&
               std::strcmp(old->szPath, share->szPath) == 0 && std::strcmp(old->szName, share->szName) != 0) {
        // Renamed where it stands: the key files of both names are kept,
        // for a settle to leave one name's set whole.
        intent.push_back({IntentOp::EncMove, old->szName, share->szName, old->szPath, share->szPath, false, false, ""});
    } else if (old && encrypted(share->attr) == encrypted(old->attr) &&
               (!encrypted(old->attr) || std::strcmp(old->szPath, share->szPath) == 0)) {
        // An encrypted share given another path is recorded once its
        // lower directory is known.
        intent.push_back({IntentOp::Set, oldName, share->szName, old->szPath, share->szPath, false, false, ""});
    }
    if (!intent.empty() && !intent_begin(intent)) return -1;
    c_.recorded = !intent.empty();

    int rc = oldName ? update(db) : create_share(c_, db);
    if (rc == 0 && KESTShareDBDump(db) != 0) rc = -1;
    if (rc == 0 && kind_) rc = kind_->after_dump(c_);
    if (rc != 0) {
        restore_original(c_, kind_.get(), db);
        if (c_.recorded) intent_keys_back();
        if (c_.stored || c_.forbidden) db_cache_invalidate(db);
        return rc;
    }
    if (oldName) {
        if (change_peers.map_set(oldName, share, nullptr) != 0)
            KEST_LOG_ERR("Failed to set share right map: old name: %s, new name: %s, errno=0x%04X", oldName,
                         share->szName, static_cast<unsigned>(KLIBCErrorGet()));
        if (KESTAfpUtilTimeMachineSet(oldName, share->szName) != 0)
            KEST_LOG_ERR("Failed to rename time machine share: old: %s, new name: %s, errno=0x%04X", oldName,
                         share->szName, static_cast<unsigned>(KLIBCErrorGet()));
    } else if (change_peers.map_set(share->szName, share, nullptr) != 0) {
        KEST_LOG_ERR("Failed to set share right map: [%s], errno=0x%04X", share->szName,
                     static_cast<unsigned>(KLIBCErrorGet()));
    }
    return 0;
}

void ShareSetRun::after_success() {
    const kest::diag::ErrorStateKeep keep;
    KESTSHARE *share = c_.share;
    const KESTSHARE *old = c_.old.get();
    const bool newIndex = (share->attr & KEST_SHARE_ATTR_FILEINDEX) && !locked(share->attr);
    const bool oldIndex = old && (old->attr & KEST_SHARE_ATTR_FILEINDEX);
    if (old && KESTBackupS2SWatchedShareUpdate(old, share) != 0)
        KEST_LOG_ERR("Failed to update S2S watched share. remove share:[%s], add share:[%s]", old->szName,
                     share->szName);
    if (newIndex && oldIndex) {
        change_peers.findex_notify(share->szName, 0);
        indexUndo_ = IndexUndo::None;
    } else if (newIndex) {
        change_peers.findex_set(1, share->szName);
    }
    if ((share->attr & KEST_SHARE_ATTR_EDIT_ACL) && !(old && (old->attr & KEST_SHARE_ATTR_EDIT_ACL))) {
        // The share's folder reached through no link, handed by descriptor.
        if (const kest::UniqueFd folder = kest::tree::open_dir(AT_FDCWD, share->szPath))
            (void)kest::acl_tool("-set-share-default-perm", {folder.get()});
    }
    if (old && (share->attr & KEST_SHARE_ATTR_MEDIAINDEX) && std::strcmp(old->szPath, share->szPath) != 0) {
        char oldVol[kVolBufSize], newVol[kVolBufSize];
        if (KESTShareVolPathGet(old->szPath, oldVol, sizeof oldVol) != 0 ||
            KESTShareVolPathGet(share->szPath, newVol, sizeof newVol) != 0)
            KEST_LOG_ERR("Illegal path old:[%s], new:[%s]", old->szPath, share->szPath);
        else if (std::strcmp(oldVol, newVol) != 0)
            KESTEAIndex(share->szPath, nullptr, 3);
    }
}

int ShareSetRun::run() {
    {
        ShareLock settle(kShareLockExclusive);
        if (settle.held()) intent_settle();
    }
    if (checks() != 0 || index_prepare() != 0) return -1;
    auto *ctx = static_cast<KEST_SHARE_SET_PLUGIN *>(kest::core::mem_calloc(1, sizeof(KEST_SHARE_SET_PLUGIN)));
    if (!ctx) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        index_undo();
        return -1;
    }
    ctx->pOldShare = c_.old.get();
    ctx->pNewShare = c_.share;

    int rc = -1;
    if (KESTPluginInit("share", "share_set", &ctx->plugin) != 0) {
        KEST_LOG_ERR("Fail to do plugin init" KEST_ERR_FMT, KEST_ERR_ARGS);
    } else {
        if (SharePluginSetRun(KEST_PLUGIN_PRE, ctx) != 0) KEST_LOG_ERR("Fail to execute share plugin (PRE)");
        ShareLock lock(kShareLockExclusive);
        if (lock.held()) {
            // What a change killed meanwhile left is settled under this
            // very hold, before this change reads anything or records itself.
            intent_settle();
            KEST_SHARE_DB *db = KESTShareDBOpen();
            if (!db) {
                KEST_SET_ERROR(KLIB_ERR_OPEN_FAILED);
            } else {
                rc = locked_part(db);
                KESTShareDBClose(db);
                // Done only once the database is written back at its close.
                if (c_.recorded) intent_end();
            }
            if (!lock.release()) rc = -1;
        }
        if (rc == 0) after_success();
    }
    const kest::diag::ErrorStateKeep keep;
    ctx->result = rc;
    if (ctx->plugin.initialised && SharePluginSetRun(KEST_PLUGIN_POST, ctx) != 0)
        KEST_LOG_ERR("Fail to execute share plugin (POST)");
    if (rc != 0) index_undo();
    // The context frees the old record.
    (void)c_.old.release();
    SharePluginSetExit(ctx);
    kest::core::mem_free(ctx);
    return rc;
}

int share_set(const char *oldName, KESTSHARE *share, KEST_COPY_OPTIONS *progress) {
    ShareSetRun run(oldName, share, progress);
    return run.run();
}

}  // namespace

extern "C" int KESTShareSet(const char *szOldName, KESTSHARE *pShare, KEST_COPY_OPTIONS *pProgress) noexcept {
    return KEST_GUARDED(-1, share_set(szOldName, pShare, pProgress));
}
