#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "kestacl.hpp"
#include "kestea.h"
#include "kestguard.hpp"
#include "kestrewrite.hpp"
#include "kesttree.hpp"
#include "share_internal.h"

namespace {

std::string parent_of(const char *path) {
    return std::string(path, static_cast<std::size_t>(std::strrchr(path, '/') - path));
}

// The database service's folder is its own (no ACL, nobody else may look
// in), and its parent must be a directory: anything else there (a link
// itself, never what it names) goes, a missing one is made 0700.
bool database_parent_ready(const std::string &parent) {
    struct stat st {};
    if (::lstat(parent.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return true;
        (void)::unlink(parent.c_str());
    }
    if (::mkdir(parent.c_str(), 0700) == 0) return true;
    const int err = errno;
    KEST_LOG_ERR("Failed to mkdir : %s , reason=%m", parent.c_str());
    KEST_SET_ERROR(err == ENOSPC ? KLIB_ERR_NO_SPACE : KLIB_ERR_MKDIR_FAILED);
    return false;
}

int from_tmp(const char *src, const char *dst) {
    using namespace kest::sdk::share;
    const bool database = move_database_folder(dst);
    const std::string parent = parent_of(dst);
    if (!move_path_safe(src) || !move_dest_safe(dst)) return -1;
    if (move_paths_nested(src, dst, false)) {
        KEST_LOG_ERR("Refused move of [%s] to [%s]: one holds the other", src, dst);
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    const auto tmp = move_tmp_copy(dst);
    if (!tmp || !move_path_safe(tmp->copy.c_str())) return -1;
    // Without a complete copy waiting, the destination is not touched.
    struct stat st {};
    if (::lstat(tmp->copy.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        errno = ENOENT;
        KEST_LOG_ERR("Failed to change share to other volume:%s, szDestPath:%s, errno=%d/%m", tmp->copy.c_str(),
                     dst, ENOENT);
        KEST_SET_ERROR(KLIB_ERR_MOVE_FAILED);
        return -1;
    }
    if ((database && !database_parent_ready(parent)) || SHAREIRemoveDir(dst, 0) == -1) {
        KEST_LOG_ERR("Failed to clean share at path : %s, kesterr=[0x%04X]", dst,
                     static_cast<unsigned>(KLIBCErrorGet()));
        KEST_SET_ERROR(KLIB_ERR_REMOVE_FAILED);
        return -1;
    }
    // What is put in place is held from here on: the mode and the ACL go
    // onto it, never through a name the destination's users can re-point.
    const std::string name = tmp->copy.substr(tmp->area.size() + 1);
    const kest::UniqueFd area = kest::tree::open_dir(AT_FDCWD, tmp->area);
    kest::UniqueFd placed;
    struct stat areaSt {};
    if (area && ::fstat(area.get(), &areaSt) == 0 && areaSt.st_uid == 0)
        placed.reset(::openat(area.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    const kest::tree::At to = kest::tree::open_parent(AT_FDCWD, dst);
    // Never over something that appeared since the removal.
    if (!placed || ::fstat(placed.get(), &st) != 0 || !to ||
        kest::tree::rename_same(area.get(), name.c_str(), to.dir.get(), to.name.c_str(), st, RENAME_NOREPLACE) != 0) {
        const int err = errno;
        KEST_LOG_ERR("Failed to change share to other volume:%s, szDestPath:%s, errno=%d/%m", tmp->copy.c_str(),
                     dst, err);
        (void)SHAREIRemoveDir(tmp->copy.c_str(), 0);
        KEST_SET_ERROR(KLIB_ERR_MOVE_FAILED);
        return -1;
    }
    // The copy's new name lasts before its source goes.
    folder_names_sync({dst, tmp->copy.c_str()});
    if (KESTEARename(tmp->copy.c_str(), dst, -1, nullptr) < 0) return -1;
    if (database) {
        (void)::fchmod(placed.get(), 0700);
    } else {
        (void)::fchmod(placed.get(), 0777);
        const kest::UniqueFd source = kest::tree::open_dir(AT_FDCWD, src);
        if (!source || !kest::acl_tool("-copy", {source.get(), placed.get()}).ok(kest::Policy::AnyNonZeroFails))
            KEST_LOG_ERR("Failed to copy ACL from [%s] to [%s]", src, dst);
    }
    if (std::strcmp(src, dst) != 0 && SHAREIRemoveDir(src, 0) == -1)
        KEST_LOG_ERR("Failed to remove the dir which path=%s and type=[0]", src);
    // The source's removal lasts before the record of the move goes: else a
    // power cut could bring back a whole stale copy at the old path.
    if (std::strcmp(src, dst) != 0 && !kest::sync_filesystem(parent_of(src).c_str()).ok())
        KEST_LOG_ERR("Failed to sync the volume of %s", src);
    return 0;
}

}  // namespace

extern "C" int ShareMoveFromTmp(const char *szSrc, const char *szDst) noexcept {
    if (!szSrc || !szDst) {
        KEST_LOG_ERR("Parameters error.");
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    // The step's own first refusal: 0x0D00 and no log line, where the
    // checks of move_path_safe below would log why.
    if (std::strncmp(szSrc, "/volume", 7) != 0 || std::strncmp(szDst, "/volume", 7) != 0) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    return KEST_GUARDED(-1, from_tmp(szSrc, szDst));
}
