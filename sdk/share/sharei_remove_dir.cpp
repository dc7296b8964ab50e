#include <fcntl.h>
#include <sys/stat.h>

#include <cstring>

#include "kestea.h"
#include "kesttree.hpp"
#include "share_internal.h"

extern "C" int SHAREIRemoveDir(const char *szPath, int type) noexcept {
    using namespace kest::sdk::share;
    if (!szPath || type < 0) {
        KEST_LOG_ERR("Bad arguments; type = [%d], szPath = [%s]\n", type, szPath ? szPath : "(null)");
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    if ((type & 1) || std::strncmp(szPath, "/volume", 7) != 0) return 1;
    if (!move_path_safe(szPath)) return -1;
    // The folder is looked at and removed from its parent held, reached
    // through no link: a link in its place (or above it) is no directory
    // to remove, and a folder swapped meanwhile is not removed.
    const kest::tree::At at = kest::tree::open_parent(AT_FDCWD, szPath);
    struct stat st {};
    if (!at || ::fstatat(at.dir.get(), at.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode))
        return 1;
    if (kest::tree::remove_all(at.dir.get(), at.name.c_str(), st) != 0) {
        KEST_LOG_ERR("Failed to remove %s", szPath);
        KEST_SET_ERROR(KLIB_ERR_WRITE_FAILED);
        return -1;
    }
    (void)KESTEARemove(szPath, -1, nullptr);
    return 1;
}
