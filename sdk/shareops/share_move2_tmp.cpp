#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "kestea.h"
#include "kestfd.hpp"
#include "kestguard.hpp"
#include "kestrewrite.hpp"
#include "kestshareops.h"
#include "kesttree.hpp"
#include "kesttree_root.hpp"
#include "kestvolume.h"
#include "share_internal.h"
#include "share_move_internal.h"

namespace kest::sdk::share {

namespace {

// "<volume root>/@tmp/<last part>." of the path, "" when it lies on no volume.
std::string park_stem(const char *path) {
    KEST_VOL_ROOT root{};
    if (KESTVolumeFullPathParse(path, &root) != 0) return {};
    // The last component alone: a nested folder has no parents in @tmp.
    return std::string(root.szPath) + "/@tmp/" + (std::strrchr(path, '/') + 1) + ".";
}

}  // namespace

std::string park_name(const char *path, const std::vector<std::string> &taken) {
    const std::string stem = path ? park_stem(path) : std::string();
    if (stem.empty()) return {};
    for (long at = static_cast<long>(move_clock(nullptr));; ++at) {
        std::string name = stem + std::to_string(at);
        struct stat st {};
        if (::lstat(name.c_str(), &st) == 0 || std::find(taken.begin(), taken.end(), name) != taken.end()) continue;
        // Absent, or not to be looked at: the rename has the last word.
        return name;
    }
}

int park_at(const char *path, const std::string &parked) {
    KEST_VOL_ROOT root{};
    if (KESTVolumeFullPathParse(path, &root) != 0) {
        KEST_SET_ERROR(KEST_SHARE_ERR_BAD_PATH);
        return -1;
    }
    if (!move_path_safe(path)) return -1;
    const std::string area = std::string(root.szPath) + "/@tmp";
    if (parked.compare(0, area.size() + 1, area + "/") != 0 || parked.find('/', area.size() + 1) != std::string::npos) {
        KEST_LOG_ERR("Refused path [%s]: not in %s", parked.c_str(), area.c_str());
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    // Only root's work lands here: an area others could have made or
    // written (a USB volume's root is its user's) is moved aside for a
    // fresh one, and the folder goes into the area held, from its parent
    // reached through no link.
    const kest::UniqueFd volume = kest::tree::open_dir(AT_FDCWD, root.szPath);
    const kest::UniqueFd tmp = volume ? kest::tree::staging_dir(volume.get(), "@tmp") : kest::UniqueFd();
    // One left wider by an older system is narrowed.
    if (!tmp || ::fchmod(tmp.get(), 0700) != 0) {
        const int err = errno;
        KEST_LOG_ERR("Failed to mkdir [%s], errno=%d/%m", area.c_str(), err);
        KEST_SET_ERROR(err == ENOSPC ? KLIB_ERR_NO_SPACE : err == EROFS ? KLIB_ERR_READ_ONLY_FS
                                                                        : KLIB_ERR_MKDIR_FAILED);
        return -1;
    }
    const kest::tree::At from = kest::tree::open_parent(AT_FDCWD, path);
    const char *name = parked.c_str() + area.size() + 1;
    if (!from || kest::tree::rename_noreplace(from.dir.get(), from.name.c_str(), tmp.get(), name) != 0) {
        const int err = errno;
        KEST_LOG_ERR("Failed to rename [%s] to [%s], errno=%d/%m", path, parked.c_str(), err);
        KEST_SET_ERROR(err == EROFS ? KLIB_ERR_READ_ONLY_FS : KLIB_ERR_MOVE_FAILED);
        return -1;
    }
    folder_names_sync({path, parked.c_str()});
    // Judged once it lies where its users cannot reach it, by the folder it
    // came from: in root's area a second name of another's file (a user's
    // hard link to root's) would pass for root's own, and its archive bit
    // would go onto that file. Such a name is parked as a name only.
    struct stat was {};
    if (::fstatat(tmp.get(), name, &was, AT_SYMLINK_NOFOLLOW) != 0) {
        KEST_LOG_ERR("Parked [%s] as [%s] without its companions: it cannot be looked at there, errno=%m", path,
                     parked.c_str());
        return 0;
    }
    if (kest::tree::second_name_of_another(from.dir.get(), was)) {
        KEST_LOG_ERR("Parked [%s] as [%s] without its companions: a second name of another's file", path,
                     parked.c_str());
        return 0;
    }
    // The companions are renamed after the folder, from where the folder
    // was: a copy would look for a source that is gone.
    const KEST_EA_INDEX_OPTS media{0, 1};
    if (KESTEARename(path, parked.c_str(), -1, &media) < 0)
        KEST_LOG_ERR("Fail to move the EA of %s to %s." KEST_ERR_FMT, path, parked.c_str(), KEST_ERR_ARGS);
    // Their names durable too before smb.conf lets the share go: a power
    // cut would otherwise leave them beside the path, for a new share there.
    const kest::RewriteStatus st = kest::sync_filesystem(parked.c_str());
    errno = st.err;
    if (!st.ok()) KEST_LOG_ERR("Failed to sync the companions parked with [%s], errno=%m", parked.c_str());
    return 0;
}

}  // namespace kest::sdk::share

namespace {

int park(const char *path, char *out, int cbOut) {
    using namespace kest::sdk::share;
    const std::string stem = park_stem(path);
    if (stem.empty()) {
        KEST_SET_ERROR(KEST_SHARE_ERR_BAD_PATH);
        return -1;
    }
    const std::string parked = stem + std::to_string(static_cast<long>(move_clock(nullptr)));
    if (parked.size() >= static_cast<std::size_t>(cbOut)) {
        KEST_SET_ERROR(KLIB_ERR_BUF_TOO_SMALL);
        return -1;
    }
    if (park_at(path, parked) != 0) return -1;
    std::memcpy(out, parked.c_str(), parked.size() + 1);
    return 0;
}

}  // namespace

extern "C" int KESTShareMove2Tmp(const char *szPath, char *szOut, int cbOut) noexcept {
    if (!szPath || !szOut || cbOut < 0) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    return KEST_GUARDED(-1, park(szPath, szOut, cbOut));
}
