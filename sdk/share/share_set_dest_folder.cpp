#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "kesttree.hpp"
#include "kesttree_root.hpp"
#include "share_internal.h"

extern "C" int KESTShareSetDestFolder(const char *szPath, int keepExisting, int mode) noexcept {
    using namespace kest::sdk::share;
    if (!szPath || !*szPath) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    if (!move_path_safe(szPath)) return -1;
    const mode_t perm = static_cast<mode_t>(mode) & 07777;
    const auto mkdir_failed = [szPath](int err) {
        KEST_LOG_ERR("Failed to mkdir : %s , reason=%s", szPath, std::strerror(err));
        KEST_SET_ERROR(err == ENOSPC ? KLIB_ERR_NO_SPACE : KLIB_ERR_MKDIR_FAILED);
        return -1;
    };
    // Everything below from the parent held, never through a link.
    const kest::tree::At at = kest::tree::open_parent(AT_FDCWD, szPath);
    if (!at) return mkdir_failed(errno);
    // A folder kept is only one root alone could have made and filled;
    // anything else at the name is moved aside, never adopted.
    if (keepExisting) {
        // What is there and no folder stays, and the folder cannot be made.
        struct stat st {};
        if (::fstatat(at.dir.get(), at.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(st.st_mode))
            return mkdir_failed(EEXIST);
        const kest::UniqueFd kept = kest::tree::staging_dir(at.dir.get(), at.name.c_str(), perm);
        if (!kept) return mkdir_failed(errno);
        return 0;
    }
    struct stat st {};
    if (::fstatat(at.dir.get(), at.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        kest::tree::remove_all(at.dir.get(), at.name.c_str(), st) != 0) {
        KEST_LOG_ERR("Failed to rmdir : %s", szPath);
        KEST_SET_ERROR(KLIB_ERR_REMOVE_FAILED);
        return -1;
    }
    if (::mkdirat(at.dir.get(), at.name.c_str(), perm) != 0) return mkdir_failed(errno);
    // Exactly the mode asked for, whatever the caller's umask.
    const kest::UniqueFd made(::openat(at.dir.get(), at.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (made) (void)::fchmod(made.get(), perm);
    return 0;
}
