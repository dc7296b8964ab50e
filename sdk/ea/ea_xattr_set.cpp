/*
 * Sets one extended attribute on a path. Any name but kResourceFork goes straight to the
 * platform's descriptor setter. The fork is written through the platform's fork functions after a
 * write-access check and the create and replace flags are applied. Both paths first open the
 * target with xattr_target, which opens the last component under its opened parent without
 * following a link. It accepts only a regular file or a directory, and refuses one that
 * second_name_of_another reports. Failures go out through attr_failed or KEST_SET_ERROR.
 */
#include <cerrno>
#include <cstring>

#include "ea_fork.h"
#include "ea_native_names.h"
#include "kestguard.hpp"
#include "kesttree.hpp"
#include "kesttree_root.hpp"
#include "platform/file_attr.h"

using namespace kest::sdk::ea;

namespace {

// The fork of the file fd holds: the driver's "<file>/rsrc" is reached
// through the descriptor's own name, so it is this file's whatever its
// path leads to now.
int fork_set_fd(int fd, const struct stat &st, const char *shown, const void *value, std::size_t size, int flags) {
    // A directory has no fork here. It is reported as no such file before any access check is
    // made.
    if (S_ISDIR(st.st_mode)) {
        KEST_SET_ERROR(KLIB_ERR_NO_SUCH_FILE);
        return -1;
    }
    const std::string fork = std::string(shown) + "/rsrc";
    const std::string held = kest::tree::fd_path(fd);
    ForkAccess access(fd, st, W_OK);
    if (!access.ok()) return -1;
    off_t len = 0;
    // The size is taken through held, the path of the descriptor itself, so the checks and the
    // write act on the file fd holds. The name fork only appears in the logs.
    if (kest::platform::rsrc_size(held.c_str(), &len) != 0) {
        KEST_LOG_ERR("Fail to stat(%s). %m", fork.c_str());
        return attr_failed();
    }
    // REPLACE needs an existing fork and CREATE a missing one, and a fork of length zero counts as
    // missing. For example, len 0 with REPLACE fails with ENODATA, and len 120 with CREATE fails
    // with EEXIST.
    if (len == 0 && (flags & KEST_EA_XATTR_REPLACE)) {
        errno = ENODATA;
        return attr_failed();
    }
    if (len > 0 && (flags & KEST_EA_XATTR_CREATE)) {
        errno = EEXIST;
        return attr_failed();
    }
    if (kest::platform::rsrc_write(held.c_str(), value, size) != 0) {
        KEST_LOG_ERR("Fail to write(%s). %m", fork.c_str());
        // The write's errno is kept across KEST_SET_ERROR, so the caller still sees it.
        const int e = errno;
        KEST_SET_ERROR(KLIB_ERR_WRITE_FAILED);
        errno = e;
        return -1;
    }
    ::sync();
    return 0;
}

int fork_set(const char *path, const void *value, std::size_t size, int flags) {
    struct stat st;
    kest::UniqueFd fd = xattr_target(path);
    // A failed open and a failed fstat both end in attr_failed with the errno they left.
    if (!fd || ::fstat(fd.get(), &st) != 0) {
        KEST_LOG_ERR("Fail to stat(%s). %m", path);
        return attr_failed();
    }
    return fork_set_fd(fd.get(), st, path, value, size, flags);
}

int native_set(const char *path, const char *name, const void *value, std::size_t size, int flags) {
    kest::UniqueFd fd = xattr_target(path);
    // Both a failed open and a failed set end in attr_failed.
    if (!fd || kest::platform::xattr_fset(fd.get(), name, value, size, flags) != 0) return attr_failed();
    return 0;
}

}  // namespace

namespace kest::sdk::ea {

// The last component is opened with O_NOFOLLOW, so a link there fails to open rather than being
// followed. O_NONBLOCK keeps the open of something like a FIFO from waiting before it is rejected
// below. On failure it returns an empty descriptor with errno set: EINVAL for anything but a
// regular file or directory, and EPERM when second_name_of_another holds.
UniqueFd xattr_target(const char *path) {
    const kest::tree::At at = kest::tree::open_parent(AT_FDCWD, path);
    if (!at) return UniqueFd();
    UniqueFd fd(kest::tree::open_at(at.dir.get(), at.name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW));
    struct stat st;
    if (!fd || ::fstat(fd.get(), &st) != 0) return UniqueFd();
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
        errno = EINVAL;
        return UniqueFd();
    }
    if (kest::tree::second_name_of_another(at.dir.get(), st)) {
        errno = EPERM;
        return UniqueFd();
    }
    return fd;
}

int xattr_set_fd(int fd, const char *shown, const char *name, const void *value, std::size_t size, int flags) {
    // Only the fork needs the file's status, for the directory check in fork_set_fd.
    if (std::strcmp(name, kResourceFork) != 0) return kest::platform::xattr_fset(fd, name, value, size, flags);
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        KEST_LOG_ERR("Fail to stat(%s). %m", shown);
        return -1;
    }
    return fork_set_fd(fd, st, shown, value, size, flags);
}

}  // namespace kest::sdk::ea

extern "C" int KESTEAXattrSet(const char *szPath, const char *szName, const void *pValue, int cbValue,
                              int flags) noexcept {
    KEST_CHECK_PTR(szPath, -1);
    KEST_CHECK_PTR(szName, -1);
    KEST_CHECK_PTR(pValue, -1);
    // A value of zero bytes is refused, so the casts to size_t below only ever see a positive
    // count.
    KEST_CHECK_ARG(cbValue > 0, -1);
    if (std::strcmp(szName, kResourceFork) != 0)
        return KEST_GUARDED(-1, native_set(szPath, szName, pValue, static_cast<std::size_t>(cbValue), flags));
    return KEST_GUARDED(-1, fork_set(szPath, pValue, static_cast<std::size_t>(cbValue), flags));
}
