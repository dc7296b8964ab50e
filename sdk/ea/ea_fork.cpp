#include "ea_fork.h"

#include <cerrno>

namespace kest::sdk::ea {

ForkAccess::ForkAccess(const char *path, const struct stat &st, int access) : path_(path), mode_(st.st_mode & 07777) {
    if (st.st_mode & S_IXUSR) {
        ok_ = true;
        return;
    }
    // Root acts only for a caller who may read (or write) the file itself.
    if (::geteuid() != 0 && ::faccessat(AT_FDCWD, path, access, AT_EACCESS) != 0) {
        KEST_SET_ERROR(KLIB_ERR_ACCESS_DENIED);
        return;
    }
    if (root_.enter() != 0) {
        KEST_LOG_ERR("Fail to seteuid(0). %m");
        return;
    }
    if (::chmod(path, mode_ | S_IXUSR) != 0) {
        KEST_LOG_ERR("Fail to chmod. %m");
        return;
    }
    chmodded_ = true;
    ok_ = true;
}

ForkAccess::~ForkAccess() {
    const int saved = errno;
    if (chmodded_ && ::chmod(path_, mode_) != 0) KEST_LOG_ERR("Fail to chmod. %m");
    if (root_.switched() && root_.restore() != 0) KEST_LOG_ERR("Fail to seteuid() back. %m");
    errno = saved;
}

}  // namespace kest::sdk::ea
