#include "kestshared.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "kestdiag.hpp"

namespace kest {

bool in_shared_dir(const char *path) {
    if (!path || std::strncmp(path, "/tmp/", 5) != 0) return false;
    // Below a directory of root's (or the caller's) that nobody else can
    // write, such as a test's own mkdtemp folder, no one else chose the name.
    const char *slash = std::strrchr(path, '/');
    if (slash == path + 4) return true;
    std::string dir(path, static_cast<std::size_t>(slash - path));
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return true;
    const bool owner_ok = st.st_uid == 0 || st.st_uid == ::geteuid();
    return !owner_ok || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

bool shared_file_trusted(const struct stat &st) {
    const bool owner_ok = st.st_uid == 0 || st.st_uid == ::geteuid();
    return S_ISREG(st.st_mode) && owner_ok && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

UniqueFd shared_file_open(const char *path, struct stat *out) {
    UniqueFd fd(::open(path, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
    if (!fd) {
        const int err = errno;
        // ELOOP is a link at the name; ENXIO a socket. Both are someone's.
        if (err == ELOOP || err == ENXIO) {
            KEST_LOG_ERR("%s is not a file of root's own: ignored", path);
            errno = ENOENT;
        } else {
            errno = err;
        }
        return {};
    }
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) return {};
    // Something of root's own that is no file (a directory made there) is
    // nobody's plant: it fails to read as it always did.
    const bool owner_ok = st.st_uid == 0 || st.st_uid == ::geteuid();
    if (!S_ISREG(st.st_mode) && owner_ok && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0) {
        errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        return {};
    }
    if (!shared_file_trusted(st)) {
        KEST_LOG_ERR("%s is not a file of root's own: ignored", path);
        errno = ENOENT;
        return {};
    }
    if (out) *out = st;
    return fd;
}

UniqueFile shared_file_fopen(const char *path) {
    UniqueFd fd = shared_file_open(path);
    if (!fd) return {};
    UniqueFile f(::fdopen(fd.get(), "r"));
    if (f) fd.release();
    return f;
}

namespace {

bool dir_trusted(const struct stat &st) {
    const bool owner_ok = st.st_uid == 0 || st.st_uid == ::geteuid();
    return S_ISDIR(st.st_mode) && owner_ok && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace

UniqueFd shared_dir_open(const char *path, bool trusted) {
    UniqueFd fd(::open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd || !trusted) return fd;
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) return {};
    if (!dir_trusted(st)) {
        errno = EPERM;
        return {};
    }
    return fd;
}

bool shared_dir_ready(const char *path, mode_t mode, bool make) {
    struct stat st;
    if (::lstat(path, &st) != 0) {
        if (errno != ENOENT || !make) return false;
        if (::mkdir(path, 0700) == 0) {
            if (::chmod(path, mode) != 0) {
                KEST_LOG_ERR("failed to chmod %s, errno=%m", path);
                return false;
            }
        } else if (errno != EEXIST) {
            KEST_LOG_ERR("failed to mkdir %s, errno=%m", path);
            return false;
        }
        if (::lstat(path, &st) != 0) return false;
    }
    if (!dir_trusted(st)) {
        KEST_LOG_ERR("%s is not a directory of root's that only root may write: refused", path);
        return false;
    }
    return true;
}

}  // namespace kest
