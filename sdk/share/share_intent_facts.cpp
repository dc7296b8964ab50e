/*
 * Answers the questions a settle asks of smb.conf, the folders and their volumes, and carries out
 * its folder renames and removals. Each lookup gives "" or false when its call fails, so a missing
 * section, a missing folder and a failed read all look the same to the caller.
 */
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "kestea.h"
#include "kestfd.hpp"
#include "kestvolume.h"
#include "share_internal.h"
#include "share_intent_internal.h"

namespace kest::sdk::share::intent {

// lstat does not follow links: a symlink to a directory counts as no directory.
bool is_dir(const std::string &p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
bool exists(const std::string &p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0;
}

// An empty name is never looked up; a failed lookup gives "".
std::string conf_path(const std::string &name) {
    char path[4096] = "";
    if (name.empty() || KLIBCFileGetSectionValue(KEST_SHARE_SMB_CONF, name.c_str(), "path", path, sizeof path) != 0)
        return {};
    return path;
}

// False when either path resolves to no volume, so two such paths never count as one volume.
bool same_volume(const std::string &a, const std::string &b) {
    char va[256], vb[256];
    return KESTShareVolPathGet(a.c_str(), va, sizeof va) == 0 && KESTShareVolPathGet(b.c_str(), vb, sizeof vb) == 0 &&
           std::strcmp(va, vb) == 0;
}

// Does nothing, without logging, when the source is no directory, the target is taken, or
// move_path_safe refuses either path; the extended-attribute index follows only a rename that
// succeeded.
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

// With a volume root "/v", the area is "/v/@tmp/": "/v/@tmp/a" passes, while "/v/@tmp/" (not
// longer than the area) and "/v/@tmp/a/b" (a slash after it) do not.
bool parked_place(const std::string &path) {
    KEST_VOL_ROOT root{};
    if (KESTVolumeFullPathParse(path.c_str(), &root) != 0) return false;
    const std::string area = std::string(root.szPath) + "/@tmp/";
    return path.size() > area.size() && path.compare(0, area.size(), area) == 0 &&
           path.find('/', area.size()) == std::string::npos;
}

// Only whether the lookup succeeds is used; the value read into the small buffer is thrown away.
std::string conf_name(const char *name) {
    char path[8] = "";
    return KLIBCFileGetSectionValue(KEST_SHARE_SMB_CONF, name, "path", path, sizeof path) == 0 ? name : "";
}

std::string conf_value(const std::string &name, const char *key) {
    char v[64] = "";
    if (name.empty() || KLIBCFileGetSectionValue(KEST_SHARE_SMB_CONF, name.c_str(), key, v, sizeof v) != 0) return {};
    return v;
}

// A directory that cannot be opened gives an empty list.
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

// An empty path or one move_path_safe refuses is skipped without a log; only a failed removal is
// logged.
void dir_remove(const std::string &path) {
    if (!path.empty() && move_path_safe(path.c_str()) && SHAREIRemoveDir(path.c_str(), 0) == -1)
        KEST_LOG_ERR("Failed to remove the dir which path=%s and type=[0]", path.c_str());
}
}  // namespace kest::sdk::share::intent
