#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "kestbackup.h"
#include "kestfd.hpp"
#include "kestea.h"
#include "kestfs.h"
#include "kestguard.hpp"
#include "kestmem.hpp"
#include "kestrun.hpp"
#include "kestservice.h"
#include "platform/folder_acl.h"
#include "share_change_internal.h"
#include "share_intent.h"
#include "share_internal.h"
#include "share_move_internal.h"

namespace {

using namespace kest::sdk::share;

struct ShareFree {
    void operator()(KESTSHARE *s) const { KESTShareFree(s); }
};
using SharePtr = std::unique_ptr<KESTSHARE, ShareFree>;

constexpr uint32_t kLockBits = KEST_SHARE_ATTR_LOCKED | KEST_SHARE_ATTR_ENCRYPTED;
constexpr int kKeyBufSize = 492;
constexpr int kVolBufSize = 64;
// Steps of the share move.
constexpr int kMoveCopyToTmp = 1;
constexpr int kMoveFromTmp = 2;
constexpr int kMoveBoth = 3;
constexpr int kMoveTmpRemove = 4;
constexpr int kMoveCopyDirect = 8;

bool encrypted(uint32_t attr) { return attr & KEST_SHARE_ATTR_ENCRYPTED; }
bool open_encrypted(uint32_t attr) { return (attr & kLockBits) == KEST_SHARE_ATTR_ENCRYPTED; }
bool locked(uint32_t attr) { return (attr & kLockBits) == kLockBits; }

int set_info_key(const char *key, const char *value) {
    return KLIBCFileSetKeyValue(KLIB_INFO_FILE, key, value, "%s=\"%s\"\n") < 0 ? -1 : 0;
}

int enc(int action, const char *name, KESTSHARE *share, int keyMode, EncRequest *out = nullptr) {
    EncRequest req;
    req.name = name;
    req.share = share;
    req.keyMode = keyMode;
    req.keyLength = share ? share->lenEncKey : 0;
    const int rc = change_peers.enc_action(action, req);
    if (out) *out = std::move(req);
    return rc;
}

// The lower directory of an encrypted share, or empty (logged).
std::string lower_path(const char *name, KESTSHARE *share) {
    EncRequest req;
    if (enc(kEncPath, name, share, 0, &req) != 0 || req.lowerPath.empty()) {
        KEST_LOG_ERR("get encpath [%s] failed.", share && share->szPath ? share->szPath : name);
        return {};
    }
    return req.lowerPath;
}

// A folder just made gets the kernel's permissions, or everyone's.
void folder_open_up(const char *path) {
    if (kest::platform::folder_acl_init(path) < 1) ::chmod(path, 0777);
}

// A share folder lies strictly below a mounted volume, reached through no
// link, whatever is there already.
bool folder_path_safe(const char *path) {
    if (below_mounted_volume(path)) return true;
    KEST_LOG_ERR("Refused to make share folder [%s]: not a plain path below a mounted volume", path);
    KEST_SET_ERROR(KLIB_ERR_BAD_DEVICE_NAME);
    return false;
}

struct Walk {
    static int check(const char *p, const struct stat *st, int type, struct FTW *f) {
        return ShareNameLengthCheck(p, st, type, f);
    }
};

// One KESTShareSet call.
class ShareSetRun {
public:
    ShareSetRun(const char *oldName, KESTSHARE *share, KEST_COPY_OPTIONS *progress)
        : oldName_(oldName), new_(share), progress_(progress) {}

    int run();

private:
    int checks();
    int index_prepare();
    int locked_part(KEST_SHARE_DB *db);
    bool old_unchanged(KEST_SHARE_DB *db);
    int create(KEST_SHARE_DB *db);
    int update(KEST_SHARE_DB *db);
    int after_store(KEST_SHARE_DB *db);
    void restore_original(KEST_SHARE_DB *db);
    void after_success();
    void index_undo();
    // A recorded move to another volume puts its copy in place and removes
    // its source only once smb.conf names the new path, so that a kill
    // never leaves the data nowhere.
    // A decryption takes the mount off, puts its copy in place and drops the
    // encrypted form, in that order, after smb.conf names the plain share.
    bool copy_after_dump() const {
        return recorded_ && move_ == Move::Copy && step_ == kMoveCopyToTmp && dbOld_ &&
               (decrypt_ || !encrypted(dbOld_->attr));
    }
    int copy_in_place(KEST_SHARE_DB *db);
    bool decrypt_unmount();
    // An encrypted share given another path: its mount comes off, its lower
    // directory and key files move before smb.conf names the new path, and
    // it is mounted there after where its key file gives its key.
    int enc_move_start(KEST_SHARE_DB *db);
    int enc_move_finish();
    void enc_move_undo();
    // enc_remount with the key file the stored share had: 1 left locked.
    int enc_mount(const KESTSHARE *share, const char *name);
    // The plain folder of an encrypted share, once smb.conf serves it.
    void backup_drop();

    const char *oldName_;
    KESTSHARE *new_;
    KEST_COPY_OPTIONS *progress_;
    SharePtr old_;      // as read before the lock
    SharePtr dbOld_;    // the database copy of the old share
    enum class IndexUndo { None, NotifyEnd, TurnBackOn } indexUndo_ = IndexUndo::None;
    enum class Move { None, SameVolume, Copy } move_ = Move::None;
    bool decrypt_ = false;
    bool encrypt_ = false;
    bool encMove_ = false;
    bool wasOpen_ = false;      // the moved encrypted share was mounted
    bool lowerMoved_ = false;   // renamed, or copied into the target's @tmp
    bool leftLocked_ = false;   // a failed change unmounted it for good
    std::string oldLower_, newLower_;
    bool forbidden_ = false;  // the old share was stored forbidden
    int step_ = kMoveCopyToTmp;
    std::string source_;
    std::string backup_;      // the plain folder of a share being encrypted
    bool stored_ = false;     // the new record is in the database
    bool recorded_ = false;   // the change is recorded for a settle
};

int ShareSetRun::checks() {
    if (!new_ || !new_->szName || !*new_->szName || !new_->szPath || !*new_->szPath) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    if (!BlKLIBIsShareName(new_->szName)) {
        KEST_LOG_ERR("Bad BlKLIBIsShareName with %s", new_->szName);
        KEST_SET_ERROR(KEST_SHARE_ERR_BAD_NAME);
        return -1;
    }
    // Only a record the database would store reaches the folders.
    if (KESTSHARE *valid = KESTShareAlloc(new_); valid)
        KESTShareFree(valid);
    else
        return -1;
    if (oldName_) {
        KESTSHARE *old = nullptr;
        if (KESTShareGet(oldName_, &old) != 0) return -1;
        old_.reset(old);
    }
    if (!ShareVolumeWritableCheck(new_->szPath)) return -1;
    if (old_ && !ShareVolumeWritableCheck(old_->szPath)) return -1;
    return 0;
}

int ShareSetRun::index_prepare() {
    const bool newIndex = new_->attr & KEST_SHARE_ATTR_FILEINDEX;
    const bool oldIndex = old_ && (old_->attr & KEST_SHARE_ATTR_FILEINDEX);
    if (newIndex && !oldIndex) {
        const int enough = change_peers.findex_space_enough(new_->szPath);
        if (enough == 0) KEST_SET_ERROR(KLIB_ERR_WRITE_FAILED);
        if (enough != 1) return -1;
    }
    if (oldIndex && newIndex && !locked(old_->attr)) {
        change_peers.findex_notify(old_->szName, 1);
        indexUndo_ = IndexUndo::NotifyEnd;
    } else if (oldIndex && !newIndex) {
        change_peers.findex_set(2, old_->szName);
        indexUndo_ = IndexUndo::TurnBackOn;
    }
    return 0;
}

void ShareSetRun::index_undo() {
    if (indexUndo_ == IndexUndo::TurnBackOn)
        change_peers.findex_set(1, old_->szName);
    else if (indexUndo_ == IndexUndo::NotifyEnd)
        change_peers.findex_notify(old_->szName, 0);
}

int ShareSetRun::create(KEST_SHARE_DB *db) {
    KESTSHARE *found = nullptr;
    if (KESTShareDBGet(db, new_->szName, &found) == 0) {
        KESTShareFree(found);
        KEST_LOG_ERR("Share named %s exised", new_->szName);
        KEST_SET_ERROR(KLIB_ERR_SHARE_INVALID);
        return -1;
    }
    KESTShareFree(found);
    const char *path = new_->szPath;
    if (!folder_path_safe(path)) return -1;
    const int state = KESTShareCheckFolderState(path);
    if (state < 0) return -1;
    if (state == 0) {
        if (share_folder_make(path, 0777) != 0) return -1;
        folder_open_up(path);
    }
    if (encrypted(new_->attr)) {
        if (ShareWriteBioDisable(path) != 0) KEST_LOG_ERR("Failed to Check and Set write bio of share[%s]", path);
        const std::string lower = lower_path(new_->szName, new_);
        if (lower.empty()) return -1;
        // The lower directory holds ciphertext only: nobody else reads it.
        if (share_folder_make(lower.c_str(), 0700) != 0) return -1;
        ::chmod(lower.c_str(), 0700);
        // Stored locked, then mounted and its key written, so nothing
        // plain ever lands in the folder.
        new_->attr |= KEST_SHARE_ATTR_LOCKED;
        if (KESTShareDBSet(db, nullptr, new_) != 0) return -1;
        stored_ = true;
        if (enc(kEncUnlock, new_->szName, new_, kEncKeyModeRead) != 0) {
            KEST_LOG_ERR("decrypt share [%s] failed.", new_->szName);
            return -1;
        }
        new_->attr &= ~KEST_SHARE_ATTR_LOCKED;
        KESTSHARE keyed = *new_;
        keyed.attr &= ~KEST_SHARE_ATTR_AUTODECRYPT;
        if (enc(kEncKeyWrite, new_->szName, &keyed, kEncKeyModeRead) != 0) {
            KEST_LOG_ERR("Key re-encrypt failed.");
            return -1;
        }
        return KESTShareDBSet(db, new_->szName, new_);
    }
    if (KESTShareDBSet(db, nullptr, new_) != 0) return -1;
    stored_ = true;
    return 0;
}

int ShareSetRun::update(KEST_SHARE_DB *db) {
    KESTSHARE *dbOld = nullptr;
    if (KESTShareDBGet(db, oldName_, &dbOld) != 0) {
        KEST_LOG_ERR("Failed to get share naming %s", oldName_);
        return -1;
    }
    dbOld_.reset(dbOld);
    const char *oldPath = dbOld_->szPath;
    const char *newPath = new_->szPath;
    if (!oldPath || !*oldPath || !newPath || !*newPath) {
        KEST_LOG_ERR("There is no path configuration in share %s", oldName_);
        KEST_SET_ERROR(KLIB_ERR_NOT_AVAILABLE);
        return -1;
    }
    bool mounts = false;
    const int mp = KESTFSHasMountPoint(oldPath);
    if (mp == 1)
        mounts = !encrypted(dbOld_->attr);
    else if (mp < 0)
        KEST_LOG_ERR("Fail to check KESTFSHasMountPoint(%s)" KEST_ERR_FMT, oldPath, KEST_ERR_ARGS);

    if (std::strcmp(oldPath, newPath) != 0 && !folder_path_safe(newPath)) return -1;
    source_ = oldPath;
    // Only a mounted share has plain data to copy out: a locked one (locked
    // since the caller read it, say) stored plain would show none of it.
    if (encrypted(dbOld_->attr) && !encrypted(new_->attr) && !mount_root(oldPath)) {
        KEST_LOG_ERR("Refused to decrypt [%s]: it is locked", oldName_);
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    if (open_encrypted(dbOld_->attr) && KESTShareStatusIsNormal(new_->attr)) {
        // Recorded before the share is stored forbidden: a kill from here on
        // is settled with the copy, the mount, the lower directory and the keys.
        if (!intent_begin({{IntentOp::Decrypt, oldName_, new_->szName, oldPath, newPath, false, false, ""}})) return -1;
        recorded_ = true;
        decrypt_ = true;
    } else if (KESTShareStatusIsNormal(dbOld_->attr) && open_encrypted(new_->attr)) {
        if (ShareWriteBioDisable(newPath) != 0)
            KEST_LOG_ERR("Failed to Check and Set write bio of share[%s]", newPath);
        // The walk stops (1) at a name the encrypted form cannot hold.
        const int walked = ::nftw(oldPath, Walk::check, 20, FTW_PHYS);
        if (walked < 0) {
            KEST_LOG_ERR("nftw failed");
            KEST_SET_ERROR(KLIB_ERR_BAD_PATH);
            return -1;
        }
        if (walked != 0) return -1;
        if (mounts) {
            KEST_SET_ERROR(KLIB_ERR_BAD_DEVICE_NAME);
            return -1;
        }
        char bkp[4096];
        std::snprintf(bkp, sizeof bkp, "%s_bkp%ld", oldPath, static_cast<long>(std::time(nullptr)));
        // Recorded before the share is stored locked: a kill from here on
        // is settled with the plain folder, the mount and the key files.
        const std::string lower = lower_path(new_->szName, new_);
        if (lower.empty()) return -1;
        struct stat st {};
        if (!intent_begin({{IntentOp::Encrypt, oldName_, new_->szName, oldPath, newPath, ::lstat(lower.c_str(), &st) != 0, false,
                            bkp}}))
            return -1;
        recorded_ = true;
        encrypt_ = true;
        dbOld_->attr |= kLockBits;
        if (ShareSetForbidden(db, dbOld_.get(), oldName_) != 0) return -1;
        forbidden_ = true;
        if (::rename(oldPath, bkp) != 0) {
            const int e = errno;
            KEST_LOG_ERR("Failed to rename[%s]->[%s], errno=%m", oldPath, bkp);
            KEST_SET_ERROR(e == EROFS ? KLIB_ERR_READ_ONLY_FS : KLIB_ERR_RENAME_FAILED);
            return -1;
        }
        backup_ = bkp;
        if (KESTEARename(oldPath, bkp, -1, nullptr) != 0) return -1;
        KESTSHARE mounting = *new_;
        mounting.attr |= KEST_SHARE_ATTR_LOCKED;
        if (enc(kEncUnlock, new_->szName, &mounting, kEncKeyModeRead) != 0) {
            KEST_LOG_ERR("decrypt share [%s] failed.", new_->szName);
            return -1;
        }
        source_ = backup_;
        step_ = kMoveCopyDirect;
    } else if (encrypted(new_->attr)) {
        new_->lenEncKey = dbOld_->lenEncKey;
        // Where it stays, the share is locked or open as its mount says: a
        // record read before another process locked or unlocked it does not
        // undo that.
        if (encrypted(dbOld_->attr) && source_ == newPath) {
            if (mount_root(newPath))
                new_->attr &= ~KEST_SHARE_ATTR_LOCKED;
            else
                new_->attr |= KEST_SHARE_ATTR_LOCKED;
        }
        if (encrypted(dbOld_->attr) && source_ != newPath) {
            if (enc_move_start(db) != 0) return -1;
            // Open at its new path only when its key file mounts it again.
            if (wasOpen_ && enc_key_file_opens(dbOld_->attr))
                new_->attr &= ~KEST_SHARE_ATTR_LOCKED;
            else
                new_->attr |= KEST_SHARE_ATTR_LOCKED;
        }
    }

    if (!encMove_ && (source_ != newPath || decrypt_)) {
        if (mounts) {
            KEST_SET_ERROR(KLIB_ERR_BAD_DEVICE_NAME);
            return -1;
        }
        if (ShareWriteBioDisable(newPath) != 0)
            KEST_LOG_ERR("Failed to Check and Set write bio of share[%s]", newPath);
        char srcVol[kVolBufSize], newVol[kVolBufSize];
        if (KESTShareVolPathGet(source_.c_str(), srcVol, sizeof srcVol) != 0 ||
            KESTShareVolPathGet(newPath, newVol, sizeof newVol) != 0) {
            KEST_LOG_ERR("Illegal path old:[%s], new:[%s]", source_.c_str(), newPath);
            return -1;
        }
        if (std::strcmp(srcVol, newVol) == 0 && step_ == kMoveCopyToTmp && !decrypt_) {
            move_ = Move::SameVolume;
        } else {
            move_ = Move::Copy;
            // A locked share has no folder: only its lower directory moves.
            if (!encrypted(dbOld_->attr) || KESTShareCheckFolderState(source_.c_str()) != 0) {
                if (step_ != kMoveCopyDirect) {
                    if (ShareSetForbidden(db, dbOld_.get(), oldName_) != 0) return -1;
                    forbidden_ = true;
                }
                // The plain folder an encryption copies from stays until
                // smb.conf serves the share encrypted.
                const int moved = step_ == kMoveCopyDirect ? move_copy_direct(source_.c_str(), newPath, progress_)
                                                           : change_peers.move(source_.c_str(), newPath, step_, progress_);
                if (moved != 0) {
                    KEST_LOG_ERR("Failed to Copy share's data: step=0x%X, oldpath=%s, newpath=%s", step_,
                                 source_.c_str(), newPath);
                    return -1;
                }
            }
        }
    }

    if (KESTShareDBSet(db, oldName_, new_) != 0) {
        if (move_ == Move::Copy) change_peers.move(nullptr, newPath, kMoveTmpRemove, nullptr);
        return -1;
    }
    stored_ = true;
    return after_store(db);
}

// Steps after the new record is stored: everything that names the share.
int ShareSetRun::after_store(KEST_SHARE_DB *) {
    const char *oldPath = dbOld_->szPath;
    const char *newPath = new_->szPath;
    const bool moved = move_ != Move::None;
    int rc = 0;
    if (moved && KLIBCConfSupportCheck("supportNFS") == 1 &&
        change_peers.nfs_change_path(kExportsFile, oldPath, newPath) != 0)
        KEST_LOG_ERR("Failed to change path from %s to %s", oldPath, newPath);

    struct Copy {
        const char *support, *key, *msg;
        int type;
    };
    static const Copy kCopies[] = {
        {"sdcopy", "sdcopyfolder", "Failed to get SDCopy destination folder", 2},
        {"usbcopy", "usbcopyfolder", "Failed to get USBCopy destination folder", 1},
    };
    for (const Copy &c : kCopies) {
        if (rc != 0 || KLIBCConfSupportCheck(c.support) != 1) continue;
        char dest[kKeyBufSize] = "";
        const int got = KLIBCFileGetKeyValue(KLIB_INFO_FILE, c.key, dest, sizeof dest, 0);
        if (got < 0 || (std::strcmp(dest, oldName_) == 0 && change_peers.usbcopy_dest_set(c.type, new_) != 0)) {
            KEST_LOG_ERR("%s", c.msg);
            rc = -1;
        }
    }
    if (rc != 0) return rc;

    char ftp[kKeyBufSize] = "";
    if (KLIBCFileGetKeyValue(KLIB_INFO_FILE, "ftpanonymousroot", ftp, sizeof ftp, 0) < 0 ||
        (KLIBCUnicodeUTF8StrCaseCmp(ftp, oldName_) == 0 && set_info_key("ftpanonymousroot", new_->szName) != 0)) {
        KEST_LOG_ERR("KLIBCFileGetKeyValue failed!! kesterr=[0x%04X]", static_cast<unsigned>(KLIBCErrorGet()));
        return -1;
    }

    char def[32] = "";
    const int gotDef = KLIBCFileGetKeyValue(KLIB_INFO_FILE, "defshare", def, sizeof def, 0);
    if (gotDef == 0) std::snprintf(def, sizeof def, "public");
    const char *defValue = nullptr;
    if (gotDef >= 0) defValue = std::strcmp(def, oldName_) == 0 ? new_->szName : (gotDef == 0 ? "public" : nullptr);
    if (defValue && set_info_key("defshare", defValue) != 0)
        KEST_LOG_ERR("Failed to set key value(%s=\"%s\").", "defshare", defValue);

    if (change_peers.service_share_update(oldName_, new_->szName, newPath) != 0)
        KEST_LOG_ERR("Failed to update service linke from %s to %s.", oldName_, new_->szName);

    if (decrypt_) {
        // The encrypted form goes only after the plain copy is in place.
    } else if (encrypt_) {
        if (!(new_->attr & KEST_SHARE_ATTR_AUTODECRYPT) && enc(kEncKeyWrite, new_->szName, new_, kEncKeyModeRead) != 0) {
            KEST_LOG_ERR("Key re-encrypt failed.");
            rc = -1;
        }
    } else if (encrypted(dbOld_->attr) && encrypted(new_->attr) && !moved &&
               std::strcmp(dbOld_->szName, new_->szName) != 0) {
        // Renamed where it stands: the lower directory and the mount stay,
        // the key files follow the name, in the step that moves them with
        // the data.
        if (enc(kEncKeyMove, new_->szName, dbOld_.get(), 0) != 0) {
            KEST_LOG_ERR("Failed to rename encrypted key [%s] -> [%s].", oldName_, new_->szName);
            rc = -1;
        }
    } else if (encrypted(dbOld_->attr) && moved && !encMove_) {
        const std::string newLower = lower_path(new_->szName, new_);
        const std::string oldLower = newLower.empty() ? std::string() : lower_path(oldName_, dbOld_.get());
        if (newLower.empty() || oldLower.empty()) {
            rc = -1;
        } else {
            if (move_ == Move::SameVolume) {
                if (::rename(oldLower.c_str(), newLower.c_str()) == 0)
                    folder_names_sync({oldLower.c_str(), newLower.c_str()});
            } else if (change_peers.move(oldLower.c_str(), newLower.c_str(), kMoveBoth, progress_) != 0) {
                KEST_LOG_ERR("Failed to move data: old path: %s, new path: %s", oldLower.c_str(), newLower.c_str());
                rc = -1;
            }
            if (rc == 0 && enc(kEncKeyMove, new_->szName, dbOld_.get(), 0) != 0) {
                KEST_LOG_ERR("Failed to rename encrypted key [%s] -> [%s].", oldName_, new_->szName);
                rc = -1;
            }
        }
    }

    if (encMove_) {
        // Its data moved with the lower directory.
    } else if (move_ == Move::SameVolume) {
        if (rc == 0 && ::rename(oldPath, newPath) != 0) {
            KEST_LOG_ERR("Failed to rename[%s]->[%s], errno=%m", oldPath, newPath);
            KEST_SET_ERROR(errno == EROFS ? KLIB_ERR_READ_ONLY_FS : KLIB_ERR_RENAME_FAILED);
            rc = -1;
        }
        if (rc == 0) folder_names_sync({oldPath, newPath});
        if (rc == 0) (void)KESTEARename(oldPath, newPath, -1, nullptr);
    } else if (move_ == Move::Copy && step_ != kMoveCopyDirect) {
        if (rc == 0 && !copy_after_dump() && change_peers.move(source_.c_str(), newPath, kMoveFromTmp, nullptr) != 0) {
            KEST_LOG_ERR("Failed to Move tmp data to new share: old path: %s, new path: %s", source_.c_str(), newPath);
            rc = -1;
        }
        if (rc != 0) change_peers.move(nullptr, newPath, kMoveTmpRemove, nullptr);
    }
    return rc;
}

// A move or an encryption that failed part way: the share as it was,
// reachable again, its plain folder back in place.
void ShareSetRun::restore_original(KEST_SHARE_DB *db) {
    if (!dbOld_ || (!forbidden_ && backup_.empty())) return;
    const int code = KLIBCErrorGet();
    const char *file = KLIBCErrorGetFile();
    const int line = KLIBCErrorGetLine();
    if (encMove_) enc_move_undo();
    if (encrypt_ && !backup_.empty()) {
        enc(kEncLock, new_->szName, new_, 0);
        ::rmdir(dbOld_->szPath);
        if (::rename(backup_.c_str(), dbOld_->szPath) == 0)
            (void)KESTEARename(backup_.c_str(), dbOld_->szPath, -1, nullptr);
        else
            KEST_LOG_ERR("Failed to rename[%s]->[%s], errno=%m", backup_.c_str(), dbOld_->szPath);
    }
    // Under the name the database holds it now.
    KESTSHARE back = old_ ? *old_ : KESTSHARE{};
    if (leftLocked_) back.attr |= KEST_SHARE_ATTR_LOCKED;
    if (old_ && KESTShareDBSet(db, stored_ ? new_->szName : oldName_, &back) == 0 && KESTShareDBDump(db) == 0)
        KESTServiceShareServicesReload();
    KLIBCErrorSetFileLine(code, file, line);
}

// The plain folder goes by way of @tmp, to a place a removal record names
// before it moves: killed once it is there, the next settle removes it.
void ShareSetRun::backup_drop() {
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

bool ShareSetRun::decrypt_unmount() {
    KESTSHARE open = *dbOld_;
    if (enc(kEncLock, oldName_, &open, 0) == 0) return true;
    KEST_LOG_ERR("Delete old data failed.");
    return false;
}

// The key file is the one the stored share had, whatever the new record says.
int ShareSetRun::enc_mount(const KESTSHARE *share, const char *name) {
    KESTSHARE mounting = *share;
    mounting.attr = (mounting.attr & ~KEST_SHARE_ATTR_AUTODECRYPT) | (dbOld_->attr & KEST_SHARE_ATTR_AUTODECRYPT);
    return enc_remount(name, mounting);
}

int ShareSetRun::enc_move_start(KEST_SHARE_DB *db) {
    const char *oldPath = dbOld_->szPath, *newPath = new_->szPath;
    char oldVol[kVolBufSize], newVol[kVolBufSize];
    if (KESTShareVolPathGet(oldPath, oldVol, sizeof oldVol) != 0 || KESTShareVolPathGet(newPath, newVol, sizeof newVol) != 0) {
        KEST_LOG_ERR("Illegal path old:[%s], new:[%s]", oldPath, newPath);
        return -1;
    }
    oldLower_ = lower_path(oldName_, dbOld_.get());
    newLower_ = oldLower_.empty() ? std::string() : lower_path(new_->szName, new_);
    if (oldLower_.empty() || newLower_.empty()) return -1;
    // Recorded before the first change: a kill from here on is settled with
    // the mount, the lower directory, the key files and exports.
    if (!intent_begin({{IntentOp::EncMove, oldName_, new_->szName, oldPath, newPath, false, false, ""}})) return -1;
    recorded_ = true;
    encMove_ = true;
    move_ = std::strcmp(oldVol, newVol) == 0 ? Move::SameVolume : Move::Copy;
    // One that its key file cannot mount again is stored locked from here
    // on: smb.conf never names it open while its mount is off.
    KESTSHARE parked = *dbOld_;
    if (open_encrypted(parked.attr) && !enc_key_file_opens(parked.attr)) parked.attr |= KEST_SHARE_ATTR_LOCKED;
    if (ShareSetForbidden(db, &parked, oldName_) != 0) return -1;
    forbidden_ = true;
    // Only the encrypted form moves: nothing plain is ever copied.
    if (open_encrypted(dbOld_->attr)) {
        KESTSHARE open = *dbOld_;
        if (enc(kEncLock, oldName_, &open, 0) != 0) return -1;
        wasOpen_ = true;
    }
    if (move_ == Move::SameVolume) {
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
        if (change_peers.move(oldLower_.c_str(), newLower_.c_str(), kMoveCopyToTmp, progress_) != 0) {
            KEST_LOG_ERR("Failed to move data: old path: %s, new path: %s", oldLower_.c_str(), newLower_.c_str());
            return -1;
        }
    }
    if (enc(kEncKeyMove, new_->szName, dbOld_.get(), 0) != 0) {
        KEST_LOG_ERR("Failed to rename encrypted key [%s] -> [%s].", oldName_, new_->szName);
        return -1;
    }
    return 0;
}

// After smb.conf names the new path: the copy in place, the share mounted
// there when it was and its key file gives its key.
int ShareSetRun::enc_move_finish() {
    if (move_ == Move::Copy && change_peers.move(oldLower_.c_str(), newLower_.c_str(), kMoveFromTmp, nullptr) != 0) {
        KEST_LOG_ERR("Failed to move data: old path: %s, new path: %s", oldLower_.c_str(), newLower_.c_str());
        const int code = KLIBCErrorGet();
        if (KLIBCConfSupportCheck("supportNFS") == 1)
            (void)change_peers.nfs_change_path(kExportsFile, new_->szPath, dbOld_->szPath);
        KEST_SET_ERROR(code);
        return -1;
    }
    lowerMoved_ = false;
    // The placement opens a share folder up; the lower directory is root's alone.
    if (move_ == Move::Copy) (void)::chmod(newLower_.c_str(), 0700);
    if (wasOpen_) enc_mount(new_, new_->szName);
    return 0;
}

// Failed before the lower directory went in place: it, the key files and
// the mount as they were.
void ShareSetRun::enc_move_undo() {
    if (lowerMoved_) {
        if (move_ == Move::SameVolume && ::rename(newLower_.c_str(), oldLower_.c_str()) == 0)
            (void)KESTEARename(newLower_.c_str(), oldLower_.c_str(), -1, nullptr);
        else if (move_ == Move::Copy)
            change_peers.move(nullptr, newLower_.c_str(), kMoveTmpRemove, nullptr);
    }
    intent_keys_back();
    if (wasOpen_ && enc_mount(old_.get(), oldName_) == 1) leftLocked_ = true;
}

int ShareSetRun::copy_in_place(KEST_SHARE_DB *) {
    const char *newPath = new_->szPath;
    const bool unmounted = !decrypt_ || decrypt_unmount();
    if (unmounted && change_peers.move(source_.c_str(), newPath, kMoveFromTmp, nullptr) == 0) {
        if (decrypt_) {
            const std::string lower = lower_path(oldName_, dbOld_.get());
            if (!lower.empty() && change_peers.remove_dir(lower.c_str(), 0) == -1)
                KEST_LOG_ERR("Failed to remove the dir which path=%s and type=[0]", lower.c_str());
            intent_key_files_remove(oldName_);
        }
        return 0;
    }
    if (unmounted)
        KEST_LOG_ERR("Failed to Move tmp data to new share: old path: %s, new path: %s", source_.c_str(), newPath);
    const int code = KLIBCErrorGet();
    change_peers.move(nullptr, newPath, kMoveTmpRemove, nullptr);
    if (KLIBCConfSupportCheck("supportNFS") == 1 && std::strcmp(newPath, source_.c_str()) != 0)
        (void)change_peers.nfs_change_path(kExportsFile, newPath, source_.c_str());
    // Served encrypted again, open as far as its key file mounts it.
    if (decrypt_ && unmounted && enc_mount(dbOld_.get(), oldName_) == 1) leftLocked_ = true;
    KEST_SET_ERROR(code);
    return -1;
}

// The share as read before the lock is what the change is recorded and
// told from: another change of its path, name or encryption in between
// (a settle's too) makes this one refused, never carried out on a mix of
// the two.
bool ShareSetRun::old_unchanged(KEST_SHARE_DB *db) {
    KESTSHARE *now = nullptr;
    if (KESTShareDBGet(db, oldName_, &now) != 0) {
        KESTShareFree(now);
        return false;
    }
    const uint32_t bits = KEST_SHARE_ATTR_ENCRYPTED | KEST_SHARE_ATTR_LOCKED;
    const bool same = old_ && now->szPath && now->szName && std::strcmp(now->szPath, old_->szPath) == 0 &&
                      std::strcmp(now->szName, old_->szName) == 0 && (now->attr & bits) == (old_->attr & bits);
    KESTShareFree(now);
    if (!same) {
        KEST_LOG_ERR("Share %s changed since it was read: not changed", oldName_);
        KEST_SET_ERROR(KLIB_ERR_SHARE_INVALID);
    }
    return same;
}

int ShareSetRun::locked_part(KEST_SHARE_DB *db) {
    const auto key = share_key(new_->szName);
    if (!key || key->empty()) {
        if (key) KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    const bool exists = KESTShareDBCheckExists(db, key->c_str(), static_cast<int>(key->size()), nullptr, 0) == 1;
    const bool caseRename = oldName_ && KLIBCUnicodeUTF8StrCaseCmp(oldName_, new_->szName) == 0;
    if (!caseRename && exists) {
        KEST_SET_ERROR(KLIB_ERR_SHARE_INVALID);
        return -1;
    }
    if (caseRename && !exists) {
        KEST_SET_ERROR(KLIB_ERR_NO_SUCH_SHARE);
        return -1;
    }
    if (oldName_) {
        const auto oldKey = share_key(oldName_);
        if (!oldKey ||
            KESTShareDBCheckExists(db, oldKey->c_str(), static_cast<int>(oldKey->size()), nullptr, 0) != 1) {
            KEST_SET_ERROR(KLIB_ERR_NO_SUCH_SHARE);
            return -1;
        }
        if (!old_unchanged(db)) return -1;
    }
    new_->attr |= KESTShareDefaultAttrGet(new_->szName);

    // A creation or a change is recorded before its first side effect, so
    // that a kill part way is settled by the next call.
    std::vector<IntentShare> intent;
    if (!encrypted(new_->attr) && !oldName_) {
        struct stat st {};
        intent.push_back({IntentOp::Set, "", new_->szName, "", new_->szPath, ::lstat(new_->szPath, &st) != 0, false, ""});
    } else if (old_ && encrypted(new_->attr) && encrypted(old_->attr) &&
               std::strcmp(old_->szPath, new_->szPath) == 0 && std::strcmp(old_->szName, new_->szName) != 0) {
        // Renamed where it stands: the key files of both names are kept,
        // for a settle to leave one name's set whole.
        intent.push_back({IntentOp::EncMove, old_->szName, new_->szName, old_->szPath, new_->szPath, false, false, ""});
    } else if (old_ && encrypted(new_->attr) == encrypted(old_->attr) &&
               (!encrypted(old_->attr) || std::strcmp(old_->szPath, new_->szPath) == 0)) {
        // An encrypted share given another path is recorded once its
        // lower directory is known.
        intent.push_back({IntentOp::Set, oldName_, new_->szName, old_->szPath, new_->szPath, false, false, ""});
    }
    if (!intent.empty() && !intent_begin(intent)) return -1;
    recorded_ = !intent.empty();

    int rc = oldName_ ? update(db) : create(db);
    if (rc == 0 && KESTShareDBDump(db) != 0) rc = -1;
    if (rc == 0 && copy_after_dump()) rc = copy_in_place(db);
    if (rc == 0 && encMove_) rc = enc_move_finish();
    if (rc == 0 && encrypt_) backup_drop();
    if (rc != 0) {
        restore_original(db);
        if (recorded_) intent_keys_back();
        if (stored_ || forbidden_) db_cache_invalidate(db);
        return rc;
    }
    if (oldName_) {
        if (change_peers.map_set(oldName_, new_, nullptr) != 0)
            KEST_LOG_ERR("Failed to set share right map: old name: %s, new name: %s, errno=0x%04X", oldName_,
                         new_->szName, static_cast<unsigned>(KLIBCErrorGet()));
        if (KESTAfpUtilTimeMachineSet(oldName_, new_->szName) != 0)
            KEST_LOG_ERR("Failed to rename time machine share: old: %s, new name: %s, errno=0x%04X", oldName_,
                         new_->szName, static_cast<unsigned>(KLIBCErrorGet()));
    } else if (change_peers.map_set(new_->szName, new_, nullptr) != 0) {
        KEST_LOG_ERR("Failed to set share right map: [%s], errno=0x%04X", new_->szName,
                     static_cast<unsigned>(KLIBCErrorGet()));
    }
    return 0;
}

void ShareSetRun::after_success() {
    const int code = KLIBCErrorGet();
    const char *file = KLIBCErrorGetFile();
    const int line = KLIBCErrorGetLine();
    const bool newIndex = (new_->attr & KEST_SHARE_ATTR_FILEINDEX) && !locked(new_->attr);
    const bool oldIndex = old_ && (old_->attr & KEST_SHARE_ATTR_FILEINDEX);
    if (old_ && KESTBackupS2SWatchedShareUpdate(old_.get(), new_) != 0)
        KEST_LOG_ERR("Failed to update S2S watched share. remove share:[%s], add share:[%s]", old_->szName,
                     new_->szName);
    if (newIndex && oldIndex) {
        change_peers.findex_notify(new_->szName, 0);
        indexUndo_ = IndexUndo::None;
    } else if (newIndex) {
        change_peers.findex_set(1, new_->szName);
    }
    if ((new_->attr & KEST_SHARE_ATTR_EDIT_ACL) && !(old_ && (old_->attr & KEST_SHARE_ATTR_EDIT_ACL)))
        kest::run(kest::Argv{{kAclTool, "-set-share-default-perm", new_->szPath}});
    if (old_ && (new_->attr & KEST_SHARE_ATTR_MEDIAINDEX) && std::strcmp(old_->szPath, new_->szPath) != 0) {
        char oldVol[kVolBufSize], newVol[kVolBufSize];
        if (KESTShareVolPathGet(old_->szPath, oldVol, sizeof oldVol) != 0 ||
            KESTShareVolPathGet(new_->szPath, newVol, sizeof newVol) != 0)
            KEST_LOG_ERR("Illegal path old:[%s], new:[%s]", old_->szPath, new_->szPath);
        else if (std::strcmp(oldVol, newVol) != 0)
            KESTEAIndex(new_->szPath, nullptr, 3);
    }
    KLIBCErrorSetFileLine(code, file, line);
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
    ctx->pOldShare = old_.get();
    ctx->pNewShare = new_;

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
                if (recorded_) intent_end();
            }
            if (!lock.release()) rc = -1;
        }
        if (rc == 0) after_success();
    }
    const int code = KLIBCErrorGet();
    const char *file = KLIBCErrorGetFile();
    const int line = KLIBCErrorGetLine();
    ctx->result = rc;
    if (ctx->plugin.initialised && SharePluginSetRun(KEST_PLUGIN_POST, ctx) != 0)
        KEST_LOG_ERR("Fail to execute share plugin (POST)");
    if (rc != 0) index_undo();
    // The context frees the old record.
    (void)old_.release();
    SharePluginSetExit(ctx);
    kest::core::mem_free(ctx);
    KLIBCErrorSetFileLine(code, file, line);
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
