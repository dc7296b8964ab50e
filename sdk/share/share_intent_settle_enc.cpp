#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "share_change_internal.h"
#include "share_enc_base.h"
#include "share_internal.h"
#include "share_intent_internal.h"

namespace kest::sdk::share::intent {

EncShare::EncShare(const std::string &name, const std::string &path) : name_(name), path_(path) {
    share_.szName = name_.data();
    share_.szPath = path_.data();
    share_.attr = KEST_SHARE_ATTR_ENCRYPTED;
    std::snprintf(info_.szName, sizeof info_.szName, "%s", name_.c_str());
    info_.pShare = &share_;
}

bool EncShare::unmounted() {
    if (!mount_root(path_.c_str()) || enc::lock_given(info_) == 0) return true;
    KEST_LOG_ERR("Failed to unmount [%s]: the change stays half done", path_.c_str());
    return false;
}

std::string EncShare::lower() {
    const std::string at = lower_path();
    return is_dir(at) ? at : std::string();
}

std::string EncShare::lower_path() {
    return KESTShareEncryptionPathGet(&info_) == 0 ? info_.szLowerPath : std::string();
}

bool EncShare::served_open() {
    const std::string enc = conf_value(name_, "encryption");
    return enc == "yes" || enc == "hide";
}

void EncShare::mount_if_open() {
    if (!served_open() || mount_root(path_.c_str())) return;
    share_.attr = KEST_SHARE_ATTR_ENCRYPTED;
    if (conf_value(name_, "autodecrypt") == "yes") share_.attr |= KEST_SHARE_ATTR_AUTODECRYPT;
    share_.lenEncKey = conf_value(name_, "lenEncKey") == "16" ? 16 : 32;
    (void)enc_remount(name_.c_str(), share_);
}

// An encryption parks the plain folder beside it, mounts the encrypted
// folder in its place and copies into it; the plain folder goes only once
// smb.conf serves the share encrypted.
void settle_encrypt(const IntentShare &s, const Record &r) {
    const Keys &keys = r.keys;
    const KeyFiles &keyFiles = r.keyFiles;
    const std::string enc = conf_value(s.newName, "encryption");
    const bool done = conf_path(s.newName) == s.newPath && conf_value(s.newName, "forbidden").empty() &&
                      (enc == "yes" || enc == "hide") &&
                      (KLIBCUnicodeUTF8StrCaseCmp(s.oldName.c_str(), s.newName.c_str()) == 0 ||
                       conf_path(s.oldName).empty());
    if (done) {
        if (is_dir(s.backup)) dir_remove(s.backup);
        return;
    }
    keys_back(keys, s.oldName);
    EncShare share(s.newName, s.newPath);
    // The plain folder goes back under the share path only once the mount is off.
    if (!share.unmounted()) return;
    if (s.folderMade) dir_remove(share.lower());
    if (is_dir(s.backup)) {
        (void)::rmdir(s.newPath.c_str());
        folder_rename(s.backup, s.oldPath);
    }
    keys_restore(s.newName, keyFiles);
}

// A decryption copies the plain data out of the mounted folder into the
// target's @tmp and publishes smb.conf; only then the mount comes off, the
// copy goes in place, and the lower directory and the key files go last.
void settle_decrypt(const IntentShare &s, const Record &r) {
    const Keys &keys = r.keys;
    const bool done = conf_path(s.newName) == s.newPath && conf_value(s.newName, "encryption").empty() &&
                      conf_value(s.newName, "forbidden").empty() &&
                      (KLIBCUnicodeUTF8StrCaseCmp(s.oldName.c_str(), s.newName.c_str()) == 0 ||
                       conf_path(s.oldName).empty());
    const auto tmp = move_tmp_copy(s.newPath.c_str());
    const bool moved = s.oldPath != s.newPath && nfs();
    if (!done) {
        // Still mounted with its keys: only the copy goes.
        keys_back(keys, s.oldName);
        if (tmp && exists(tmp->copy)) (void)ShareMoveTmpRemove(s.newPath.c_str());
        if (moved) (void)settle_peers.nfs_change_path(kExportsFile, s.newPath.c_str(), s.oldPath.c_str());
        return;
    }
    EncShare share(s.oldName, s.oldPath);
    if (!share.unmounted()) return;
    if (tmp && is_dir(tmp->copy) && ShareMoveFromTmp(s.oldPath.c_str(), s.newPath.c_str()) != 0) return;
    dir_remove(share.lower());
    keys_restore(s.oldName, {});
    if (moved) (void)settle_peers.nfs_change_path(kExportsFile, s.oldPath.c_str(), s.newPath.c_str());
}

// An encrypted share given another path is unmounted, its lower directory
// renamed (one volume) or copied into the target's @tmp (another) and its
// key files rewrapped; smb.conf is published; then the copy goes in place
// and the share is mounted at its new path.
void settle_enc_move(const IntentShare &s, const Record &r) {
    const Keys &keys = r.keys;
    const KeyFiles &keyFiles = r.keyFiles;
    if (s.oldPath == s.newPath) {
        // Renamed where it stands: the lower directory and the mount stay;
        // its key files are rewrapped for the new name before smb.conf is
        // published, so a rename that did not take place gets them back.
        if (conf_path(s.newName) == s.newPath && conf_path(s.oldName).empty()) return;
        keys_back(keys, s.oldName);
        keys_restore(s.newName, keyFiles);
        keys_restore(s.oldName, keyFiles);
        return;
    }
    const bool renamed = KLIBCUnicodeUTF8StrCaseCmp(s.oldName.c_str(), s.newName.c_str()) != 0;
    const bool done = conf_path(s.newName) == s.newPath && conf_value(s.newName, "forbidden").empty() &&
                      (!renamed || conf_path(s.oldName).empty());
    EncShare from(s.oldName, s.oldPath), to(s.newName, s.newPath);
    const std::string oldLower = from.lower_path(), newLower = to.lower_path();
    // Killed before its mount came off, where smb.conf still serves it open:
    // it stays mounted (its lower directory never moved). Taken off, a share
    // without automatic unlock could not be mounted again.
    const bool stays = !done && from.served_open();
    if (oldLower.empty() || newLower.empty() || (!stays && !from.unmounted())) return;
    const bool sameVolume = same_volume(s.oldPath, s.newPath);
    if (done) {
        if (sameVolume) {
            folder_rename(oldLower, newLower);
        } else {
            settle_move(oldLower, newLower, true);
            // The placement opens a share folder up; the lower directory is root's alone.
            if (is_dir(newLower)) (void)::chmod(newLower.c_str(), 0700);
        }
    } else {
        keys_back(keys, s.oldName);
        if (sameVolume)
            folder_rename(newLower, oldLower);
        else
            settle_move(oldLower, newLower, false);
        keys_restore(s.newName, keyFiles);
        if (renamed) keys_restore(s.oldName, keyFiles);
    }
    if (nfs()) {
        const std::string &was = done ? s.oldPath : s.newPath, &now = done ? s.newPath : s.oldPath;
        (void)settle_peers.nfs_change_path(kExportsFile, was.c_str(), now.c_str());
    }
    (done ? to : from).mount_if_open();
}

}  // namespace kest::sdk::share::intent

namespace kest::sdk::share {

int enc_remount(const char *name, const KESTSHARE &share) {
    if (!enc_key_file_opens(share.attr)) return 1;
    KESTSHARE mounting = share;
    mounting.attr = (mounting.attr & ~KEST_SHARE_ATTR_FORBIDDEN) | KEST_SHARE_ATTR_LOCKED;
    EncRequest req;
    req.name = name;
    req.keyMode = kEncKeyModeRead;
    req.keyLength = mounting.lenEncKey;
    req.share = &mounting;
    // The mount itself is the unlock operation's, one floor up.
    if (enc_remount_unlock(req) == 0) return 0;
    KEST_LOG_ERR("decrypt share [%s] failed.", name);
    return -1;
}

}  // namespace kest::sdk::share
