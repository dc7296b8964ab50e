/*
 * Snapshots and restores what a share change can alter outside smb.conf: the kestinfo.conf keys
 * that name a share, and the share's key files in the key directory. The record keeps a snapshot
 * of both, and a rollback brings them back through keys_back and keys_restore.
 */
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kestfd.hpp"
#include "kestrewrite.hpp"
#include "share_internal.h"
#include "share_intent_internal.h"

namespace kest::sdk::share::intent {

// A missing key and an empty value both give "".
std::string info_key(const char *key) {
    char v[512] = "";
    if (KLIBCFileGetKeyValue(KLIB_INFO_FILE, key, v, sizeof v, 0) <= 0) return {};
    return v;
}
// Writes only when the stored value differs.
void info_key_set(const char *key, const std::string &value) {
    if (info_key(key) != value && KLIBCINFOSetKeyValue(key, value.c_str()) != 0)
        KEST_LOG_ERR("Failed to set key value(%s=\"%s\").", key, value.c_str());
}


// Only keys whose old value matches the name, ignoring case, are put back. For example, if
// defshare was "Docs" and the name is "docs", defshare becomes "Docs" again. ftpanonymouschroot is
// put back only together with ftpanonymousroot.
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


// Compares the part before the first '@', ignoring case, so "Docs@1" and "docs" both match the
// name "docs".
std::vector<std::string> key_files(const char *dir, const std::string &name) {
    std::vector<std::string> found;
    for (const std::string &n : dir_names(dir)) {
        const std::string part = n.substr(0, n.find('@'));
        if (KLIBCUnicodeUTF8StrCaseCmp(part.c_str(), name.c_str()) == 0) found.push_back(n);
    }
    return found;
}


// O_NOFOLLOW and O_NONBLOCK refuse a symlink and keep a FIFO from blocking the read; a read cut by
// EINTR is retried. On failure, out may already hold part of the bytes.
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


// Removes the name's key files, then its leftovers: for "docs", "docs.a1B2c3" (4 + 7 characters,
// prefix matched case-sensitively) goes only when smb.conf has no section with that full name.
// Then every file in the snapshot is written again, owned by root, mode 0600.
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

}  // namespace kest::sdk::share::intent

namespace kest::sdk::share {

using namespace intent;

// An empty snapshot makes the restore a pure removal.
void intent_key_files_remove(const std::string &name) { keys_restore(name, {}); }

// Does nothing when no record can be read. A deletion leaves the keys as they are; a move that
// renames an encrypted share restores the key files under both names.
void intent_keys_back() {
    Record r;
    if (!record_read(r)) return;
    for (const IntentShare &s : r.shares) {
        if (s.op != IntentOp::Delete) keys_back(r.keys, s.oldName);
        if (s.op == IntentOp::Encrypt || s.op == IntentOp::EncMove) keys_restore(s.newName, r.keyFiles);
        if (s.op == IntentOp::EncMove && KLIBCUnicodeUTF8StrCaseCmp(s.oldName.c_str(), s.newName.c_str()) != 0)
            keys_restore(s.oldName, r.keyFiles);
    }
}


}  // namespace kest::sdk::share
