#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include "kestguard.hpp"
#include "kestrewrite.hpp"
#include "kestrootlock.hpp"
#include "share_internal.h"

namespace {

using namespace kest::sdk::share;

bool same_path(const char *a, const char *b) {
    return std::strcmp(a, b) == 0 || KLIBCUnicodeUTF8StrCaseCmp(a, b) == 0;
}

// A "." or ".." component would export what lies outside the volumes.
bool plain_components(std::string_view path) {
    for (std::size_t at = 0; at != std::string_view::npos;) {
        const std::size_t next = path.find('/', at + 1);
        const std::string_view part = path.substr(at + 1, next == std::string_view::npos ? next : next - at - 1);
        if (part == "." || part == "..") return false;
        at = next;
    }
    return true;
}

// Only what may go into the file as it is: the clients' texts are written
// raw, so one that is no client would add options or paths of its own.
bool rule_is_valid(const KEST_NFS_RULE *rule) {
    if (!std::memchr(rule->szPath, '\0', sizeof rule->szPath) || !KESTNFSIsVolumePath(rule->szPath) ||
        !plain_components(rule->szPath))
        return false;
    for (const KEST_NFS_CLIENT *c = rule->pClient; c; c = c->pNext) {
        if (!export_host_is_valid(c->szHost)) return false;
        if (c->squash < KEST_NFS_SQUASH_NONE || c->squash > KEST_NFS_SQUASH_GUEST) return false;
    }
    return true;
}

bool write_rule(FILE *fp, const KEST_NFS_RULE *rule) {
    bool first = true;
    for (const KEST_NFS_CLIENT *c = rule->pClient; c; c = c->pNext) {
        KEST_NFS_EXPORTENT e{};
        e.e_hostname = const_cast<char *>(c->szHost);
        std::strcpy(e.e_path, rule->szPath);
        int flags = KEST_NFSEXP_NOSUBTREE | KEST_NFSEXP_NOAUTHNLM;
        if (!c->writable) flags |= KEST_NFSEXP_READONLY;
        if (!c->sync) flags |= KEST_NFSEXP_ASYNC;
        if (c->squash != KEST_NFS_SQUASH_NONE) {
            flags |= KEST_NFSEXP_ROOTSQUASH;
            e.e_anonuid = c->squash == KEST_NFS_SQUASH_ADMIN ? 1024 : 1025;
            e.e_anongid = 100;
        }
        e.e_flags = flags;
        if (!export_entry_write(fp, &e, first)) return false;
        first = false;
    }
    return true;
}

int rewrite_once(const char *file, const char *path, const KEST_NFS_RULE *rule) {
    // The name as it was before the read, judged at the rename: an
    // administrator's edit made meanwhile is read again, never undone.
    const kest::ReadWitness read(file);
    kest::AtomicFile tmp;
    const std::string temp_name = std::string(file) + ".XXXXXX";
    if (kest::RewriteStatus st = tmp.open(file); !st.ok()) {
        KEST_LOG_ERR("failed to open %s, errno=%s", temp_name.c_str(), std::strerror(st.err));
        KEST_SET_ERROR(KLIB_ERR_OPEN_FAILED);
        return -1;
    }
    // The new file keeps the old one's owner and mode.
    uid_t uid = 0;
    gid_t gid = 0;
    mode_t mode = 0644;
    struct stat st{};
    const bool exists = ::stat(file, &st) == 0;
    if (exists) {
        uid = st.st_uid;
        gid = st.st_gid;
        mode = st.st_mode;
    } else if (errno != ENOENT) {
        KEST_LOG_ERR("%s NOT found, errno=%s", file, std::strerror(errno));
        KEST_SET_ERROR(KLIB_ERR_STAT_FAILED);
        return -1;
    }
    FILE *fp = tmp.stream();
    if (exists) {
        ExportLib lib;
        if (!lib.loaded()) return -1;
        lib.set(file, "r");
        std::string previous;
        bool first = true;
        while (const KEST_NFS_EXPORTENT *e = lib.get(0, 1)) {
            const std::string epath(e->e_path, strnlen(e->e_path, sizeof e->e_path));
            if (same_path(epath.c_str(), path) || (rule && same_path(epath.c_str(), rule->szPath))) continue;
            if (!export_entry_write(fp, e, first || epath != previous)) continue;
            previous = epath;
            first = false;
        }
        lib.end();
    }
    if (rule && !write_rule(fp, rule)) return -1;
    const kest::RewriteStatus done =
        tmp.commit_if(uid, gid, mode, [&](const struct stat *now) { return read.unchanged(now); });
    if (done.ok()) return 0;
    if (kest::changed_meanwhile(done)) return kest::kChangedMeanwhile;
    if (done.step == kest::RewriteStep::kRename) {
        KEST_LOG_ERR("failed to rename %s to %s, errno=%s", tmp.temp_path(), file, std::strerror(done.err));
        KEST_SET_ERROR(KLIB_ERR_RENAME_FAILED);
    } else {
        KEST_LOG_ERR("failed to write %s, errno=%s", file, std::strerror(done.err));
        KEST_SET_ERROR(KLIB_ERR_WRITE_FAILED);
    }
    return -1;
}

int rewrite(const char *file, const char *path, const KEST_NFS_RULE *rule) {
    if (!file || !*file || !KESTNFSIsVolumePath(path) || (rule && !rule_is_valid(rule))) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    // Held from the read to the rename (and across a path change's read of
    // its rule): the library's writers wait for each other instead of
    // spending their tries; an edit by hand is still judged at the rename.
    const kest::RootLock lock(kest::kExportsLock);
    if (!lock.held()) {
        KEST_LOG_ERR("Cannot lock %s. %m", file);
        KEST_SET_ERROR(KLIB_ERR_LOCK_FAILED);
        return -1;
    }
    // Every rewrite of the file holds this lock: a temporary beside it is
    // a killed one's.
    const std::string_view named(file);
    const std::size_t slash = named.rfind('/');
    const std::string dir = slash == std::string_view::npos ? "." : slash == 0 ? "/" : std::string(named.substr(0, slash));
    const std::string_view base = slash == std::string_view::npos ? named : named.substr(slash + 1);
    kest::remove_stale_temporaries(dir.c_str(), [&](std::string_view target) { return target == base; });
    const int rc = kest::rewrite_while_changed(file, [&] { return rewrite_once(file, path, rule); });
    if (rc != kest::kChangedMeanwhile) return rc;
    KEST_SET_ERROR(KLIB_ERR_RENAME_FAILED);
    return -1;
}

}  // namespace

extern "C" int KESTNFSExportsFileRewrite(const char *szExportsFile, const char *szSharePath,
                                         const KEST_NFS_RULE *pRule) noexcept {
    return KEST_GUARDED(-1, rewrite(szExportsFile, szSharePath, pRule));
}
