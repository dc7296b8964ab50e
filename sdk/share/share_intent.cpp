#include "share_intent.h"

#include <dirent.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "kestea.h"
#include "kestfd.hpp"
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

// The folder a deletion parked: "<volume>/@tmp/<last part>.<secs>", the
// newest from the operation's start on.
std::string parked_of(const std::string &path, long since) {
    KEST_VOL_ROOT root{};
    if (KESTVolumeFullPathParse(path.c_str(), &root) != 0) return {};
    const std::string area = std::string(root.szPath) + "/@tmp";
    const std::string leaf = path.substr(path.rfind('/') + 1) + ".";
    kest::UniqueDir d(::opendir(area.c_str()));
    std::string best;
    long bestAt = -1;
    while (d) {
        const struct dirent *e = ::readdir(d.get());
        if (!e) break;
        const std::string n = e->d_name;
        if (n.size() <= leaf.size() || n.compare(0, leaf.size(), leaf) != 0) continue;
        char *end = nullptr;
        const long at = std::strtol(n.c_str() + leaf.size(), &end, 10);
        if (*end || at < since || at <= bestAt) continue;
        bestAt = at;
        best = area + "/" + n;
    }
    return best;
}

void settle_set(const IntentShare &s) {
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
    if (s.oldPath == s.newPath) return;
    const std::string &from = done ? s.oldPath : s.newPath;
    const std::string &to = done ? s.newPath : s.oldPath;
    // Only a rename on one volume is recorded: a move's copy is not.
    if (!same_volume(s.oldPath, s.newPath)) return;
    folder_rename(from, to);
    if (nfs()) (void)change_peers.nfs_change_path(kExportsFile, from.c_str(), to.c_str());
}

void settle_delete(const IntentShare &s, long since) {
    const bool done = conf_path(s.oldName).empty();
    const std::string parked = s.clean ? parked_of(s.oldPath, since) : std::string();
    if (done) {
        if (!parked.empty() && SHAREIRemoveDir(parked.c_str(), 0) == -1)
            KEST_LOG_ERR("Failed to remove the dir which path=%s and type = [0]", parked.c_str());
        if (nfs()) (void)change_peers.nfs_entry_remove(kExportsFile, s.oldPath.c_str());
        return;
    }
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

bool intent_begin(const std::vector<IntentShare> &shares) {
    const bool deletes = !shares.empty() && shares.front().op == 'd';
    if (deletes && nfs() && !copy_exports()) {
        KEST_LOG_ERR("Failed to keep a copy of %s", kExportsFile);
        KEST_SET_ERROR(KLIB_ERR_WRITE_FAILED);
        return false;
    }
    // Names and paths hold no control characters: tabs and newlines part
    // the fields.
    const long since = static_cast<long>(move_clock(nullptr));
    const RewriteStatus st = atomic_rewrite(kIntentFile, RewriteOwner::given(0, 0, 0600), [&](FILE *f) {
        std::fprintf(f, "%ld\n", since);
        for (const IntentShare &s : shares)
            std::fprintf(f, "%c\t%s\t%s\t%s\t%s\t%d\t%d\n", s.op, s.oldName.c_str(), s.newName.c_str(),
                         s.oldPath.c_str(), s.newPath.c_str(), s.folderMade ? 1 : 0, s.clean ? 1 : 0);
        return true;
    });
    if (!st.replaced()) {
        KEST_LOG_ERR("Failed to record the share change in %s", kIntentFile);
        KEST_SET_ERROR(KLIB_ERR_WRITE_FAILED);
        return false;
    }
    return true;
}

void intent_end() {
    (void)::unlink(kIntentFile);
    (void)::unlink(kIntentExports);
}

void intent_settle() {
    std::ifstream in(kIntentFile);
    if (!in) return;
    long since = 0;
    std::string line;
    if (std::getline(in, line)) since = std::strtol(line.c_str(), nullptr, 10);
    std::vector<IntentShare> shares;
    while (std::getline(in, line)) {
        std::vector<std::string> f;
        std::size_t at = 0;
        for (std::size_t tab; (tab = line.find('\t', at)) != std::string::npos; at = tab + 1)
            f.push_back(line.substr(at, tab - at));
        f.push_back(line.substr(at));
        if (f.size() != 7 || f[0].size() != 1) continue;
        IntentShare s;
        s.op = f[0][0];
        s.oldName = f[1];
        s.newName = f[2];
        s.oldPath = f[3];
        s.newPath = f[4];
        s.folderMade = f[5] == "1";
        s.clean = f[6] == "1";
        shares.push_back(std::move(s));
    }
    KEST_LOG_ERR("Settling a share change left unfinished (%zu shares)", shares.size());
    for (const IntentShare &s : shares) {
        if (s.op == 'd')
            settle_delete(s, since);
        else
            settle_set(s);
    }
    // The database is built again from smb.conf at its next open: what the
    // killed process wrote into it may be half written.
    if (::unlink(KEST_SHARE_DB_PATH) != 0 && errno != ENOENT)
        KEST_LOG_ERR("Failed to remove %s, errno=%m", KEST_SHARE_DB_PATH);
    intent_end();
}

}  // namespace kest::sdk::share
