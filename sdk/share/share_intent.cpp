#include "share_intent.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <utility>

#include "kestea.h"
#include "kestfd.hpp"
#include "kestservicectl.h"
#include "kestrewrite.hpp"
#include "kestvolume.h"
#include "share_change_internal.h"
#include "share_internal.h"

namespace kest::sdk::share {

namespace {

bool is_dir(const std::string &p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
bool exists(const std::string &p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0;
}

// The path smb.conf gives the share, "" when it has no such section.
std::string conf_path(const std::string &name) {
    char path[4096] = "";
    if (name.empty() || KLIBCFileGetSectionValue(KEST_SHARE_SMB_CONF, name.c_str(), "path", path, sizeof path) != 0)
        return {};
    return path;
}

bool same_volume(const std::string &a, const std::string &b) {
    char va[256], vb[256];
    return KESTShareVolPathGet(a.c_str(), va, sizeof va) == 0 && KESTShareVolPathGet(b.c_str(), vb, sizeof vb) == 0 &&
           std::strcmp(va, vb) == 0;
}

void folder_rename(const std::string &from, const std::string &to) {
    if (!is_dir(from) || exists(to) || !move_path_safe(from.c_str()) || !move_path_safe(to.c_str())) return;
    if (::rename(from.c_str(), to.c_str()) != 0) {
        KEST_LOG_ERR("Failed to rename[%s]->[%s], errno=%m", from.c_str(), to.c_str());
        return;
    }
    const KEST_EA_INDEX_OPTS media{0, 1};
    (void)KESTEARename(from.c_str(), to.c_str(), -1, &media);
}

bool nfs() { return KLIBCConfSupportCheck("supportNFS") == 1; }

// A parked folder's place: directly in its volume's @tmp.
bool parked_place(const std::string &path) {
    KEST_VOL_ROOT root{};
    if (KESTVolumeFullPathParse(path.c_str(), &root) != 0) return false;
    const std::string area = std::string(root.szPath) + "/@tmp/";
    return path.size() > area.size() && path.compare(0, area.size(), area) == 0 &&
           path.find('/', area.size()) == std::string::npos;
}

// A move to another volume copies into the target's @tmp, publishes
// smb.conf, then puts the copy in place and removes the source: killed
// after the copy went in place, only the source is left to go.
void settle_move(const std::string &from, const std::string &to, bool done) {
    const auto tmp = move_tmp_copy(to.c_str());
    if (!tmp) return;
    if (!done) {
        if (exists(tmp->copy)) (void)ShareMoveTmpRemove(to.c_str());
        return;
    }
    if (is_dir(tmp->copy) && is_dir(from)) {
        (void)ShareMoveFromTmp(from.c_str(), to.c_str());
    } else if (is_dir(to) && is_dir(from) && move_path_safe(from.c_str()) && SHAREIRemoveDir(from.c_str(), 0) == -1) {
        KEST_LOG_ERR("Failed to remove the dir which path=%s and type=[0]", from.c_str());
    }
}

// A move, an encryption or a decryption parks the share forbidden while it
// copies: one rolled back serves it again.
void forbidden_clear(const std::vector<IntentShare> &shares) {
    KEST_SHARE_DB *db = nullptr;
    for (const IntentShare &s : shares) {
        const bool encryption = s.op == 'e';
        if (s.op == 'd' || s.oldName.empty() || (s.op == 'm' && s.oldPath == s.newPath) ||
            (!encryption && s.op != 'p' && s.op != 'm' && (s.oldPath == s.newPath || same_volume(s.oldPath, s.newPath))) ||
            conf_path(s.oldName) != s.oldPath)
            continue;
        // The build from smb.conf takes the "forbidden" list as the
        // record's own: only the file tells.
        char list[8] = "";
        if (KLIBCFileGetSectionValue(KEST_SHARE_SMB_CONF, s.oldName.c_str(), "forbidden", list, sizeof list) != 0)
            continue;
        if (!db && !(db = KESTShareDBOpen())) return;
        KESTSHARE *old = nullptr;
        if (KESTShareDBGet(db, s.oldName.c_str(), &old) == 0) {
            old->attr &= ~KEST_SHARE_ATTR_FORBIDDEN;
            // An encryption rolled back stored the share locked meanwhile.
            if (encryption)
                old->attr &= ~(KEST_SHARE_ATTR_ENCRYPTED | KEST_SHARE_ATTR_LOCKED | KEST_SHARE_ATTR_AUTODECRYPT);
            if (KESTShareDBSet(db, s.oldName.c_str(), old) != 0 || KESTShareDBDump(db) != 0)
                KEST_LOG_ERR("Failed to serve share [%s] again", s.oldName.c_str());
            else
                KESTServiceShareServicesReload();
        }
        KESTShareFree(old);
    }
    if (db) KESTShareDBClose(db);
}

// The keys of kestinfo.conf a share change may name the share in, as they
// were before it.
using Keys = std::map<std::string, std::string>;
constexpr const char *kNamingKeys[] = {"ftpanonymousroot", "defshare", "usbcopyfolder", "sdcopyfolder"};

std::string info_key(const char *key) {
    char v[512] = "";
    if (KLIBCFileGetKeyValue(KLIB_INFO_FILE, key, v, sizeof v, 0) <= 0) return {};
    return v;
}
void info_key_set(const char *key, const std::string &value) {
    if (info_key(key) != value && KLIBCFileSetKeyValue(KLIB_INFO_FILE, key, value.c_str(), "%s=\"%s\"\n") < 0)
        KEST_LOG_ERR("Failed to set key value(%s=\"%s\").", key, value.c_str());
}

// A change that did not take place named nobody new: every key that named
// the share before names it again.
void keys_back(const Keys &before, const std::string &name) {
    if (name.empty()) return;
    for (const char *key : kNamingKeys) {
        const auto at = before.find(key);
        if (at == before.end() || KLIBCUnicodeUTF8StrCaseCmp(at->second.c_str(), name.c_str()) != 0) continue;
        info_key_set(key, at->second);
        if (std::strcmp(key, "ftpanonymousroot") == 0 && before.count("ftpanonymouschroot"))
            info_key_set("ftpanonymouschroot", before.at("ftpanonymouschroot"));
    }
}

// The name while smb.conf holds such a share, else "".
std::string conf_name(const char *name) {
    char path[8] = "";
    return KLIBCFileGetSectionValue(KEST_SHARE_SMB_CONF, name, "path", path, sizeof path) == 0 ? name : "";
}

std::string conf_value(const std::string &name, const char *key) {
    char v[64] = "";
    if (name.empty() || KLIBCFileGetSectionValue(KEST_SHARE_SMB_CONF, name.c_str(), key, v, sizeof v) != 0) return {};
    return v;
}

std::vector<std::string> dir_names(const char *dir) {
    std::vector<std::string> names;
    kest::UniqueDir d(::opendir(dir));
    while (d) {
        const struct dirent *e = ::readdir(d.get());
        if (!e) break;
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.emplace_back(e->d_name);
    }
    return names;
}

// The key files of a share: "<name>" and its backups "<name>@<rest>".
std::vector<std::string> key_files(const char *dir, const std::string &name) {
    std::vector<std::string> found;
    for (const std::string &n : dir_names(dir)) {
        const std::string part = n.substr(0, n.find('@'));
        if (KLIBCUnicodeUTF8StrCaseCmp(part.c_str(), name.c_str()) == 0) found.push_back(n);
    }
    return found;
}

// Key files are a few dozen bytes: kept in the record as hex.
std::string hex_of(const std::string &bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (const unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}
std::string bytes_of(const std::string &hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(std::strtol(hex.substr(i, 2).c_str(), nullptr, 16));
    return out;
}

// A key file's bytes; false, logged, when it is not a regular file that
// reads to its end (a rollback would put back what was never read).
bool key_bytes(const std::string &path, std::string &out) {
    kest::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    bool ok = fd && ::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode);
    char piece[4096];
    for (ssize_t n; ok && (n = ::read(fd.get(), piece, sizeof piece)) != 0;) {
        if (n < 0) ok = errno == EINTR;
        else out.append(piece, static_cast<std::size_t>(n));
    }
    if (!ok) {
        KEST_LOG_ERR("Failed to read key file [%s], errno=%m", path.c_str());
        KEST_SET_ERROR(KLIB_ERR_READ_FAILED);
    }
    return ok;
}

using KeyFiles = std::map<std::string, std::string>;

// The key files of the name as they were, and what a killed key write left
// beside them ("<key file>.XXXXXX" where no share of that name stands).
void keys_restore(const std::string &name, const KeyFiles &before) {
    const std::string dir = KEST_SHARE_ENC_KEY_DIR;
    for (const std::string &n : key_files(dir.c_str(), name)) (void)::unlink((dir + "/" + n).c_str());
    for (const std::string &n : dir_names(dir.c_str())) {
        if (n.size() == name.size() + 7 && n[name.size()] == '.' && n.compare(0, name.size(), name) == 0 &&
            conf_path(n).empty())
            (void)::unlink((dir + "/" + n).c_str());
    }
    for (const auto &entry : before) {
        const std::string &n = entry.first, &bytes = entry.second;
        const RewriteStatus st = atomic_rewrite((dir + "/" + n).c_str(), RewriteOwner::given(0, 0, 0600), [&](FILE *f) {
            return std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
        });
        if (!st.ok()) KEST_LOG_ERR("Failed to put key file [%s] back", n.c_str());
    }
}

// The share as the encryption calls of a settle take it: encrypted and
// open, at its path.
class EncShare {
public:
    EncShare(const std::string &name, const std::string &path) : name_(name), path_(path) {
        share_.szName = name_.data();
        share_.szPath = path_.data();
        share_.attr = KEST_SHARE_ATTR_ENCRYPTED;
        std::snprintf(info_.szName, sizeof info_.szName, "%s", name_.c_str());
        info_.pShare = &share_;
    }
    EncShare(const EncShare &) = delete;
    EncShare &operator=(const EncShare &) = delete;
    // The mount outlives a killed process: false when it stays on.
    bool unmounted() {
        if (!mount_root(path_.c_str()) || enc::lock_given(info_) == 0) return true;
        KEST_LOG_ERR("Failed to unmount [%s]: the change stays half done", path_.c_str());
        return false;
    }
    // Its lower directory, "" when it has none.
    std::string lower() {
        const std::string at = lower_path();
        return is_dir(at) ? at : std::string();
    }
    std::string lower_path() { return KESTShareEncryptionPathGet(&info_) == 0 ? info_.szLowerPath : std::string(); }
    bool served_open() {
        const std::string enc = conf_value(name_, "encryption");
        return enc == "yes" || enc == "hide";
    }
    // Mounted again when smb.conf serves it open, as far as its key file
    // gives its key.
    void mount_if_open() {
        if (!served_open() || mount_root(path_.c_str())) return;
        share_.attr = KEST_SHARE_ATTR_ENCRYPTED;
        if (conf_value(name_, "autodecrypt") == "yes") share_.attr |= KEST_SHARE_ATTR_AUTODECRYPT;
        share_.lenEncKey = conf_value(name_, "lenEncKey") == "16" ? 16 : 32;
        (void)enc_remount(name_.c_str(), share_);
    }

private:
    std::string name_, path_;
    KESTSHARE share_{};
    KEST_SHARE_ENC_INFO info_{};
};

void dir_remove(const std::string &path) {
    if (!path.empty() && move_path_safe(path.c_str()) && SHAREIRemoveDir(path.c_str(), 0) == -1)
        KEST_LOG_ERR("Failed to remove the dir which path=%s and type=[0]", path.c_str());
}

// An encryption parks the plain folder beside it, mounts the encrypted
// folder in its place and copies into it; the plain folder goes only once
// smb.conf serves the share encrypted.
void settle_encrypt(const IntentShare &s, const Keys &keys, const KeyFiles &keyFiles) {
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
void settle_decrypt(const IntentShare &s, const Keys &keys) {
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
void settle_enc_move(const IntentShare &s, const Keys &keys, const KeyFiles &keyFiles) {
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

void settle_set(const IntentShare &s, const Keys &keys) {
    const bool creation = s.oldName.empty();
    const bool done = conf_path(s.newName) == s.newPath &&
                      (creation || KLIBCUnicodeUTF8StrCaseCmp(s.oldName.c_str(), s.newName.c_str()) == 0 ||
                       conf_path(s.oldName).empty());
    if (creation) {
        // An empty folder the creation made goes with it.
        if (!done && s.folderMade && is_dir(s.newPath) && move_path_safe(s.newPath.c_str()))
            (void)::rmdir(s.newPath.c_str());
        return;
    }
    if (!done) keys_back(keys, s.oldName);
    if (s.oldPath == s.newPath) return;
    const std::string &from = done ? s.oldPath : s.newPath;
    const std::string &to = done ? s.newPath : s.oldPath;
    if (same_volume(s.oldPath, s.newPath))
        folder_rename(from, to);
    else
        settle_move(s.oldPath, s.newPath, done);
    if (nfs()) (void)settle_peers.nfs_change_path(kExportsFile, from.c_str(), to.c_str());
}

void settle_delete(const IntentShare &s, const Keys &keys) {
    const bool done = conf_path(s.oldName).empty();
    // Exactly where this share's folder went; a record an older build left
    // does not say, and no folder in @tmp is taken for it by its name.
    const std::string parked = s.clean && parked_place(s.backup) ? s.backup : std::string();
    if (s.clean && parked.empty())
        KEST_LOG_ERR("Settling the deletion of [%s]: where its folder was parked is not recorded", s.oldName.c_str());
    if (done) {
        // The default follows as the deletion makes it, after smb.conf.
        const auto def = keys.find("defshare");
        if (def != keys.end() && KLIBCUnicodeUTF8StrCaseCmp(def->second.c_str(), s.oldName.c_str()) == 0 &&
            info_key("defshare") == def->second)
            info_key_set("defshare", conf_name("public"));
        if (!parked.empty() && is_dir(parked) && SHAREIRemoveDir(parked.c_str(), 0) == -1)
            KEST_LOG_ERR("Failed to remove the dir which path=%s and type = [0]", parked.c_str());
        // An encrypted share's lower directory and key files go last, once
        // smb.conf no longer names it.
        if (s.clean && !s.newPath.empty()) {
            EncShare share(s.oldName, s.oldPath);
            if (!share.unmounted()) return;
            dir_remove(share.lower());
            if (parked_place(s.newPath) && is_dir(s.newPath)) dir_remove(s.newPath);
            keys_restore(s.oldName, {});
        }
        if (info_key("ftpanonymousroot") == s.oldName) {
            info_key_set("ftpanonymousroot", "");
            if (info_key("ftpanonymouschroot") == "yes") info_key_set("ftpanonymouschroot", "no");
        }
        if (nfs()) (void)settle_peers.nfs_entry_remove(kExportsFile, s.oldPath.c_str());
        return;
    }
    keys_back(keys, s.oldName);
    if (!parked.empty()) folder_rename(parked, s.oldPath);

    if (!nfs()) return;
    KEST_NFS_RULE *now = nullptr, *before = nullptr;
    if (KESTNFSRuleGet(kExportsFile, s.oldPath.c_str(), &now) == 0 &&
        KESTNFSRuleGet(kIntentExports, s.oldPath.c_str(), &before) == 1)
        (void)KESTNFSExportsEntrySet(kExportsFile, s.oldPath.c_str(), before);
    KESTNFSRuleFree(now);
    KESTNFSRuleFree(before);
}

bool copy_exports() {
    std::ifstream in(kExportsFile, std::ios::binary);
    if (!in) return true;
    std::ostringstream text;
    text << in.rdbuf();
    const std::string body = text.str();
    return atomic_rewrite(kIntentExports, RewriteOwner::given(0, 0, 0600), [&](FILE *f) {
               return std::fwrite(body.data(), 1, body.size(), f) == body.size();
           }).ok();
}

}  // namespace

namespace {
// Set while this process's change holds its record: the share lock nests,
// and a look-up that the change makes under its own hold must not settle
// that record.
std::atomic<bool> recording{false};
}  // namespace

bool intent_begin(const std::vector<IntentShare> &shares) {
    // A record still there is a change not settled: written over, what it
    // left would never be put right.
    struct stat left {};
    if (::lstat(kIntentFile, &left) == 0 || errno != ENOENT) {
        KEST_LOG_ERR("A share change left unfinished in %s is not settled: this one is not made", kIntentFile);
        KEST_SET_ERROR(KLIB_ERR_WRITE_FAILED);
        return false;
    }
    const bool deletes = !shares.empty() && shares.front().op == 'd';
    if (deletes && nfs() && !copy_exports()) {
        KEST_LOG_ERR("Failed to keep a copy of %s", kExportsFile);
        KEST_SET_ERROR(KLIB_ERR_WRITE_FAILED);
        return false;
    }
    // An encryption rewrites the key files: a rollback puts them back byte
    // for byte, so each is read whole before anything changes.
    std::vector<std::pair<std::string, std::string>> keyFiles;
    for (const IntentShare &s : shares) {
        if (s.op != 'e' && s.op != 'm') continue;
        std::vector<std::string> names = key_files(KEST_SHARE_ENC_KEY_DIR, s.newName);
        if (KLIBCUnicodeUTF8StrCaseCmp(s.oldName.c_str(), s.newName.c_str()) != 0)
            for (const std::string &n : key_files(KEST_SHARE_ENC_KEY_DIR, s.oldName)) names.push_back(n);
        for (const std::string &n : names) {
            std::string bytes;
            if (!key_bytes(std::string(KEST_SHARE_ENC_KEY_DIR) + "/" + n, bytes)) return false;
            keyFiles.emplace_back(n, hex_of(bytes));
        }
    }
    // Names and paths hold no control characters: tabs and newlines part
    // the fields.
    const long since = static_cast<long>(move_clock(nullptr));
    const RewriteStatus st = atomic_rewrite(kIntentFile, RewriteOwner::given(0, 0, 0600), [&](FILE *f) {
        std::fprintf(f, "%ld\n", since);
        for (const IntentShare &s : shares)
            std::fprintf(f, "%c\t%s\t%s\t%s\t%s\t%d\t%d\t%s\n", s.op, s.oldName.c_str(), s.newName.c_str(),
                         s.oldPath.c_str(), s.newPath.c_str(), s.folderMade ? 1 : 0, s.clean ? 1 : 0,
                         s.backup.c_str());
        for (const char *key : kNamingKeys) std::fprintf(f, "k\t%s\t%s\t\t\t0\t0\n", key, info_key(key).c_str());
        std::fprintf(f, "k\tftpanonymouschroot\t%s\t\t\t0\t0\n", info_key("ftpanonymouschroot").c_str());
        for (const auto &kf : keyFiles) std::fprintf(f, "f\t%s\t%s\t\t\t0\t0\n", kf.first.c_str(), kf.second.c_str());
        return true;
    });
    if (!st.replaced()) {
        KEST_LOG_ERR("Failed to record the share change in %s", kIntentFile);
        KEST_SET_ERROR(KLIB_ERR_WRITE_FAILED);
        return false;
    }
    recording = true;
    return true;
}

void intent_end() {
    recording = false;
    (void)::unlink(kIntentFile);
    (void)::unlink(kIntentExports);
}

namespace {

struct Record {
    long since = 0;
    std::vector<IntentShare> shares;
    Keys keys;
    KeyFiles keyFiles;
};

bool record_read(Record &r) {
    std::ifstream in(kIntentFile);
    if (!in) return false;
    std::string line;
    if (std::getline(in, line)) r.since = std::strtol(line.c_str(), nullptr, 10);
    while (std::getline(in, line)) {
        std::vector<std::string> f;
        std::size_t at = 0;
        for (std::size_t tab; (tab = line.find('\t', at)) != std::string::npos; at = tab + 1)
            f.push_back(line.substr(at, tab - at));
        f.push_back(line.substr(at));
        if ((f.size() != 7 && f.size() != 8) || f[0].size() != 1) continue;
        IntentShare s;
        s.op = f[0][0];
        s.oldName = f[1];
        s.newName = f[2];
        s.oldPath = f[3];
        s.newPath = f[4];
        s.folderMade = f[5] == "1";
        s.clean = f[6] == "1";
        if (f.size() == 8) s.backup = f[7];
        if (s.op == 'k')
            r.keys[s.oldName] = s.newName;
        else if (s.op == 'f')
            r.keyFiles[s.oldName] = bytes_of(s.newName);
        else
            r.shares.push_back(std::move(s));
    }
    return true;
}

}  // namespace

void intent_key_files_remove(const std::string &name) { keys_restore(name, {}); }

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
    if (change_peers.enc_action(kEncUnlock, req) == 0) return 0;
    KEST_LOG_ERR("decrypt share [%s] failed.", name);
    return -1;
}

void intent_keys_back() {
    Record r;
    if (!record_read(r)) return;
    for (const IntentShare &s : r.shares) {
        if (s.op != 'd') keys_back(r.keys, s.oldName);
        if (s.op == 'e' || s.op == 'm') keys_restore(s.newName, r.keyFiles);
        if (s.op == 'm' && KLIBCUnicodeUTF8StrCaseCmp(s.oldName.c_str(), s.newName.c_str()) != 0)
            keys_restore(s.oldName, r.keyFiles);
    }
}

namespace {

// The rm of a removal holds its file locked: open and locked here only once
// that rm is gone.
kest::UniqueFd removal_take(const std::string &file) {
    kest::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (fd && ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) fd.reset();
    return fd;
}

// "<n>" is a removal; "<n>.XXXXXX" what a killed rewrite of one left.
bool removal_temporary(const std::string &name) { return name.find('.') != std::string::npos; }

bool removals_left() {
    for (const std::string &n : dir_names(kIntentRemovals))
        if (removal_temporary(n) || removal_take(std::string(kIntentRemovals) + "/" + n)) return true;
    return false;
}

// The removals whose rm was killed or never started, finished here.
void removals_finish() {
    for (const std::string &n : dir_names(kIntentRemovals)) {
        const std::string file = std::string(kIntentRemovals) + "/" + n;
        if (removal_temporary(n)) {
            (void)::unlink(file.c_str());
            continue;
        }
        const kest::UniqueFd held = removal_take(file);
        if (!held) continue;
        std::ifstream in(file);
        for (std::string path; std::getline(in, path);) {
            if (!parked_place(path) || !is_dir(path)) continue;
            if (SHAREIRemoveDir(path.c_str(), 0) == -1)
                KEST_LOG_ERR("Failed to remove the dir which path=%s and type = [0]", path.c_str());
        }
        (void)::unlink(file.c_str());
    }
}

}  // namespace

std::string intent_removal_begin(const std::vector<std::string> &parked, kest::UniqueFd &held) {
    struct stat st {};
    if (::lstat(kIntentRemovals, &st) != 0) {
        if (::mkdir(kIntentRemovals, 0700) != 0 || !sync_parent_dir(kIntentRemovals).ok()) {
            KEST_LOG_ERR("Failed to mkdir [%s], errno=%m", kIntentRemovals);
            return {};
        }
    } else if (!S_ISDIR(st.st_mode)) {
        KEST_LOG_ERR("Refused path [%s]: no directory", kIntentRemovals);
        return {};
    }
    // Made under the exclusive share lock, and only that lock's holders
    // make them: a name free now stays free.
    std::string file;
    for (int n = 1; file.empty(); ++n) {
        std::string name = std::string(kIntentRemovals) + "/" + std::to_string(n);
        if (::lstat(name.c_str(), &st) != 0) file = std::move(name);
    }
    const RewriteStatus written = atomic_rewrite(file.c_str(), RewriteOwner::given(0, 0, 0600), [&](FILE *f) {
        for (const std::string &p : parked) std::fprintf(f, "%s\n", p.c_str());
        return true;
    });
    if (written.replaced()) held = removal_take(file);
    if (!written.ok() || !held) {
        KEST_LOG_ERR("Failed to record the share change in %s", file.c_str());
        held.reset();
        (void)::unlink(file.c_str());
        return {};
    }
    return file;
}

void intent_settle() {
    Record r;
    if (record_read(r)) {
        std::vector<IntentShare> &shares = r.shares;
        const Keys &keys = r.keys;
        KEST_LOG_ERR("Settling a share change left unfinished (%zu shares)", shares.size());
        for (const IntentShare &s : shares) {
            if (s.op == 'd')
                settle_delete(s, keys);
            else if (s.op == 'e')
                settle_encrypt(s, keys, r.keyFiles);
            else if (s.op == 'p')
                settle_decrypt(s, keys);
            else if (s.op == 'm')
                settle_enc_move(s, keys, r.keyFiles);
            else
                settle_set(s, keys);
        }
        // The database is built again from smb.conf at its next open: what the
        // killed process wrote into it may be half written.
        if (::unlink(KEST_SHARE_DB_PATH) != 0 && errno != ENOENT)
            KEST_LOG_ERR("Failed to remove %s, errno=%m", KEST_SHARE_DB_PATH);
        forbidden_clear(shares);
        intent_end();
    }
    // Last: a folder the change put back has left any place they name.
    removals_finish();
}

void intent_settle_left() {
    struct stat st {};
    // Only root may settle: anyone else reads what smb.conf and the database say.
    if (recording || ::geteuid() != 0 || (::lstat(kIntentFile, &st) != 0 && !removals_left())) return;
    ShareLock lock(kShareLockExclusive);
    if (lock.held() && !recording) intent_settle();
}

}  // namespace kest::sdk::share
