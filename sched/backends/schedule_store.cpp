// Which store files the schedule back end trusts.
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "backends_internal.h"

namespace kest::sched {

int store_file_trusted(const char *path) noexcept {
    struct stat st {};
    if (::lstat(path, &st) != 0) {
        if (errno == ENOENT) return 0;
        KEST_LOG_ERR("Cannot examine task store [%s]. %m", path);
        return -1;
    }
    // In /tmp anyone may have made the name first: only root's own regular
    // file, which nobody else can write or replace, is the store.
    if (!S_ISREG(st.st_mode) || st.st_uid != 0 || (st.st_mode & 022) != 0) {
        KEST_LOG_ERR("Untrusted task store [%s] is ignored (mode 0%o, owner %u)", path,
                     static_cast<unsigned>(st.st_mode), static_cast<unsigned>(st.st_uid));
        return -1;
    }
    return 1;
}

}  // namespace kest::sched
