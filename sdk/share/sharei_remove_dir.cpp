#include <sys/stat.h>

#include <cstring>

#include "kestea.h"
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
    // Not followed: a link in the folder's place is no directory to remove.
    struct stat st {};
    if (::lstat(szPath, &st) != 0 || !S_ISDIR(st.st_mode)) return 1;
    if (!remove_tree(szPath)) {
        KEST_LOG_ERR("Failed to remove %s", szPath);
        KEST_SET_ERROR(KLIB_ERR_WRITE_FAILED);
        return -1;
    }
    (void)KESTEARemove(szPath, -1, nullptr);
    return 1;
}
