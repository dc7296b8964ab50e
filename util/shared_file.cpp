#include "kestshared.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kestdiag.hpp"
#include "kestrootlock.hpp"
#include "kesttree.hpp"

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

namespace {

bool nobody_else_writes(const struct stat &st, bool callerToo) {
    const bool owner_ok = st.st_uid == 0 || (callerToo && st.st_uid == ::geteuid());
    return owner_ok && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace

bool shared_file_trusted(const struct stat &st) { return S_ISREG(st.st_mode) && nobody_else_writes(st, true); }

bool root_only_file(const struct stat &st) { return S_ISREG(st.st_mode) && nobody_else_writes(st, false); }

bool root_only_single_file(const struct stat &st) { return root_only_file(st) && st.st_nlink == 1; }

bool root_only_dir(const struct stat &st) { return S_ISDIR(st.st_mode) && nobody_else_writes(st, false); }

namespace {

// One line naming what made the file untrusted, the first of type, owner
// and mode that fails.
void log_distrust(const char *path, const struct stat &st) {
    if (!S_ISREG(st.st_mode)) {
        const char *type = S_ISFIFO(st.st_mode)  ? "a FIFO"
                           : S_ISSOCK(st.st_mode) ? "a socket"
                           : S_ISDIR(st.st_mode)  ? "a directory"
                           : S_ISLNK(st.st_mode)  ? "a link"
                                                  : "a device";
        KEST_LOG_ERR("%s is %s, not a regular file: ignored", path, type);
    } else if (st.st_uid != 0 && st.st_uid != ::geteuid()) {
        KEST_LOG_ERR("%s belongs to uid %u, neither root nor the caller: ignored", path,
                     static_cast<unsigned>(st.st_uid));
    } else {
        KEST_LOG_ERR("%s may be written by its group or others (mode %04o): ignored", path,
                     static_cast<unsigned>(st.st_mode & 07777));
    }
}

}  // namespace

UniqueFd shared_file_open(const char *path, struct stat *out) {
    UniqueFd fd(::open(path, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
    if (!fd) {
        const int err = errno;
        // ELOOP is a link at the name; ENXIO a socket. Both are someone's.
        if (err == ELOOP || err == ENXIO) {
            KEST_LOG_ERR("%s is %s, not a regular file: ignored", path, err == ELOOP ? "a link" : "a socket");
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
        log_distrust(path, st);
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

bool shared_dir_trusted(const struct stat &st) { return S_ISDIR(st.st_mode) && nobody_else_writes(st, true); }

namespace {

// Made 0700 and then given its mode, never through the umask; one made by
// someone else meanwhile is left for the caller's check.
bool dir_make(const char *path, mode_t mode) {
    if (::mkdir(path, 0700) == 0) {
        if (::chmod(path, mode) == 0) return true;
        KEST_LOG_ERR("failed to chmod %s, errno=%m", path);
        return false;
    }
    if (errno == EEXIST) return true;
    KEST_LOG_ERR("failed to mkdir %s, errno=%m", path);
    return false;
}

}  // namespace

UniqueFd shared_dir_open(const char *path, bool trusted) {
    UniqueFd fd(::open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd || !trusted) return fd;
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) return {};
    if (!shared_dir_trusted(st)) {
        errno = EPERM;
        return {};
    }
    return fd;
}

bool shared_dir_ready(const char *path, mode_t mode, bool make) {
    struct stat st;
    if (::lstat(path, &st) != 0) {
        if (errno != ENOENT || !make) return false;
        if (!dir_make(path, mode)) return false;
        if (::lstat(path, &st) != 0) return false;
    }
    if (!shared_dir_trusted(st)) {
        KEST_LOG_ERR("%s is not a directory of root's that only root may write: refused", path);
        return false;
    }
    return true;
}

bool shared_name_aside(const char *path, std::string *aside) {
    char where[PATH_MAX];
    if (std::snprintf(where, sizeof where, "%s.XXXXXX", path) >= static_cast<int>(sizeof where)) {
        errno = ENAMETOOLONG;
        return false;
    }
    struct stat st;
    if (::lstat(path, &st) != 0) return errno == ENOENT;
    // The stand-in is of the kind a rename may replace: a directory for a
    // directory, a file for anything else.
    const bool dir = S_ISDIR(st.st_mode);
    if (dir) {
        if (!::mkdtemp(where)) return false;
    } else {
        UniqueFd made(::mkostemp(where, O_CLOEXEC));
        if (!made) return false;
    }
    if (::rename(path, where) != 0) {
        const int err = errno;
        if (dir)
            ::rmdir(where);
        else
            ::unlink(where);
        errno = err;
        return err == ENOENT;
    }
    if (aside) *aside = where;
    return true;
}

namespace {

// The lock of every claim under /tmp (kestrootlock.hpp).
constexpr char kClaimLock[] = "tmpclaim";

bool claimed(const char *path) {
    struct stat st;
    return ::lstat(path, &st) == 0 && shared_dir_trusted(st);
}

// Removes a directory of root's own with all it holds. Nothing is followed.
void remove_dir_at(int parent, const char *name) {
    struct stat st;
    if (::fstatat(parent, name, &st, AT_SYMLINK_NOFOLLOW) == 0) (void)tree::remove_all(parent, name, st);
}

}  // namespace

bool shared_dir_claim(const char *path, mode_t mode) {
    if (claimed(path)) return true;
    // Checked again under the lock: a claimer that saw the same squatter
    // may have replaced it meanwhile, and its directory must stay.
    const RootLock lock(kClaimLock);
    if (!lock.held()) {
        KEST_LOG_ERR("failed to claim %s, errno=%m", path);
        return false;
    }
    if (claimed(path)) return true;
    // Root's directory is whole before it takes the name: the exchange
    // leaves no moment at which the name is free for someone else.
    char fresh[PATH_MAX];
    if (std::snprintf(fresh, sizeof fresh, "%s.XXXXXX", path) >= static_cast<int>(sizeof fresh)) {
        errno = ENAMETOOLONG;
        KEST_LOG_ERR("failed to claim %s, errno=%m", path);
        return false;
    }
    if (!::mkdtemp(fresh)) {
        KEST_LOG_ERR("failed to mkdir %s, errno=%m", fresh);
        return false;
    }
    if (::chmod(fresh, mode) != 0) {
        KEST_LOG_ERR("failed to chmod %s, errno=%m", fresh);
        ::rmdir(fresh);
        return false;
    }
    std::string displaced;
    if (!shared_name_exchange(fresh, path, &displaced)) {
        KEST_LOG_ERR("failed to claim %s, errno=%m", path);
        ::rmdir(fresh);
        return false;
    }
    if (!displaced.empty())
        KEST_LOG_ERR("%s is not a directory of root's that only root may write: moved to %s", path,
                     displaced.c_str());
    return true;
}

RootTmpDir &RootTmpDir::operator=(RootTmpDir &&other) noexcept {
    if (this != &other) {
        remove();
        path_ = std::move(other.path_);
        maker_ = other.maker_;
        other.path_.clear();
    }
    return *this;
}

namespace {

// Every RootTmpDir root makes is listed first in a directory only root may
// enter, so that a sweep reads that short list instead of all of /tmp.
constexpr char kTmpDirList[] = "tmpdirs";

UniqueFd tmp_dir_list() {
    UniqueFd dir(root_lock_dir_open());
    if (!dir) return {};
    if (::mkdirat(dir.get(), kTmpDirList, 0700) != 0 && errno != EEXIST) return {};
    UniqueFd list(::openat(dir.get(), kTmpDirList, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (!list || ::fstat(list.get(), &st) != 0 || st.st_uid != 0 || (st.st_mode & 077) != 0) return {};
    return list;
}

const char *leaf_of(const std::string &path) {
    const std::size_t slash = path.rfind('/');
    return path.c_str() + (slash == std::string::npos ? 0 : slash + 1);
}

// Six characters of mkdtemp's alphabet, from the kernel's random source.
bool random_leaf(char *out) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char bytes[6];
    if (::getentropy(bytes, sizeof bytes) != 0) return false;
    for (int i = 0; i < 6; ++i) out[i] = kAlphabet[bytes[i] % (sizeof kAlphabet - 1)];
    out[6] = '\0';
    return true;
}

}  // namespace

bool RootTmpDir::make(const char *prefix) {
    remove();
    char where[PATH_MAX];
    if (std::snprintf(where, sizeof where, "%s.%d.XXXXXX", prefix, static_cast<int>(::getpid())) >=
        static_cast<int>(sizeof where)) {
        errno = ENAMETOOLONG;
        return false;
    }
    UniqueFd list = ::geteuid() == 0 ? tmp_dir_list() : UniqueFd();
    if (!list) {
        // Not root's to list: a plain mkdtemp, left for no sweep.
        if (!::mkdtemp(where)) return false;
    } else {
        // Listed before it exists, so a maker killed at any point left
        // nothing a sweep cannot find.
        char *leaf = where + std::strlen(where) - 6;
        bool made = false;
        for (int tries = 0; tries < 100 && !made; ++tries) {
            if (!random_leaf(leaf)) return false;
            const std::string entry = leaf_of(where);
            UniqueFd note(::openat(list.get(), entry.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
            if (!note) {
                if (errno == EEXIST) continue;
                return false;
            }
            if (::mkdir(where, 0700) == 0) {
                made = true;
                break;
            }
            const int err = errno;
            ::unlinkat(list.get(), entry.c_str(), 0);
            if (err != EEXIST) {
                errno = err;
                return false;
            }
        }
        if (!made) {
            errno = EEXIST;
            return false;
        }
    }
    path_ = where;
    maker_ = ::getpid();
    return true;
}

void RootTmpDir::remove() {
    if (path_.empty()) return;
    if (maker_ == ::getpid()) {
        remove_dir_at(AT_FDCWD, path_.c_str());
        if (::geteuid() == 0) {
            UniqueFd list(tmp_dir_list());
            if (list) ::unlinkat(list.get(), leaf_of(path_), 0);
        }
    }
    path_.clear();
}

void RootTmpDir::sweep(const char *prefix) {
    const char *slash = std::strrchr(prefix, '/');
    if (!slash || ::geteuid() != 0) return;
    const std::string where = slash == prefix ? "/" : std::string(prefix, static_cast<std::size_t>(slash - prefix));
    const char *base = slash + 1;
    const std::size_t blen = std::strlen(base);
    UniqueFd list(tmp_dir_list());
    UniqueFd fd(::open(where.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!list || !fd) return;
    tree::Listing entries(list.get());
    tree::Entry e;
    while (entries.next(e)) {
        const char *name = e.name.c_str();
        if (std::strncmp(name, base, blen) != 0 || name[blen] != '.') continue;
        char *end = nullptr;
        const long pid = std::strtol(name + blen + 1, &end, 10);
        if (pid <= 0 || end == name + blen + 1 || *end != '.' || pid == ::getpid()) continue;
        if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
        struct stat st {};
        if (::fstatat(fd.get(), name, &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_uid == 0) {
            if (S_ISDIR(st.st_mode))
                remove_dir_at(fd.get(), name);
            else
                ::unlinkat(fd.get(), name, 0);
        }
        ::unlinkat(list.get(), name, 0);
    }
}

}  // namespace kest
