#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "share_internal.h"

extern "C" int KESTShareSetDestFolder(const char *szPath, int keepExisting, int mode) noexcept {
    using namespace kest::sdk::share;
    if (!szPath || !*szPath) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    if (!move_path_safe(szPath)) return -1;
    struct stat st {};
    if (::lstat(szPath, &st) == 0) {
        if (keepExisting && S_ISDIR(st.st_mode)) return 0;
        // Whatever stands there goes (a link itself, never what it names).
        if (!keepExisting && !remove_tree(szPath)) {
            KEST_LOG_ERR("Failed to rmdir : %s", szPath);
            KEST_SET_ERROR(KLIB_ERR_REMOVE_FAILED);
            return -1;
        }
    }
    const mode_t perm = static_cast<mode_t>(mode) & 07777;
    if (::mkdir(szPath, perm) != 0) {
        const int err = errno;
        KEST_LOG_ERR("Failed to mkdir : %s , reason=%s", szPath, std::strerror(err));
        KEST_SET_ERROR(err == ENOSPC ? KLIB_ERR_NO_SPACE : KLIB_ERR_MKDIR_FAILED);
        return -1;
    }
    // Exactly the mode asked for, whatever the caller's umask.
    (void)::chmod(szPath, perm);
    return 0;
}
