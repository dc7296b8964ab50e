#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "kestshared.hpp"
#include "lock/file_lock_internal.h"

using kest::core::g_file_lock_table;

namespace {

// The directory the last whole check of this process accepted, held open so
// that its inode cannot pass to another directory while it is remembered.
struct Accepted {
    kest::UniqueFd fd;
    dev_t dev = 0;
    ino_t ino = 0;
};
Accepted &accepted() {
    static Accepted a;
    return a;
}

void remember_dir() {
    Accepted &a = accepted();
    a.fd = kest::shared_dir_open(kest::core::kFileLockDirName);
    struct stat st;
    if (!a.fd || ::fstat(a.fd.get(), &st) != 0 || !kest::root_only_dir(st)) {
        a.fd.reset();
        return;
    }
    a.dev = st.st_dev;
    a.ino = st.st_ino;
}

// 0 when the row's file is a lock file of root's (made when absent, an
// older wider mode narrowed), else the code of the failure.
int ensure_file(const char *path) {
    // Only root can change the directory's entries, so what lstat sees of a
    // file already as it should be stays so.
    struct stat now;
    if (::lstat(path, &now) == 0 && kest::core::file_lock_file_fits(now) &&
        (now.st_mode & 07777) == kest::core::kFileLockMode)
        return 0;
    for (int round = 0; round < 2; ++round) {
        kest::UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC | kest::core::kFileLockOpenFlags));
        if (!fd) {
            if (errno != ENOENT) return KLIB_ERR_OPEN_FAILED;
            // Made exclusively: never O_TRUNC, never through a name someone
            // put there meanwhile.
            kest::UniqueFd made(::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | kest::core::kFileLockOpenFlags,
                                             kest::core::kFileLockMode));
            if (made) return ::fchmod(made.get(), kest::core::kFileLockMode) == 0 ? 0 : KLIB_ERR_OPEN_FAILED;
            if (errno != EEXIST) return KLIB_ERR_OPEN_FAILED;
            continue;
        }
        struct stat st;
        if (::fstat(fd.get(), &st) != 0 || !kest::core::file_lock_file_fits(st)) {
            KEST_LOG_ERR("%s is not a lock file of root's own: refused", path);
            return KLIB_ERR_OPEN_FAILED;
        }
        // Narrowed in place rather than replaced: a process of an older
        // system may hold it.
        if ((st.st_mode & 07777) != kest::core::kFileLockMode && ::fchmod(fd.get(), kest::core::kFileLockMode) != 0)
            return KLIB_ERR_OPEN_FAILED;
        return 0;
    }
    return KLIB_ERR_OPEN_FAILED;
}

}  // namespace

extern "C" int KLIBCFileLockCheckDir(void) noexcept {
    // Only root makes the directory and its files: one a user made would be
    // theirs.
    const bool root = ::geteuid() == 0;
    struct stat st;
    if (!root) {
        if (::lstat(kest::core::kFileLockDirName, &st) != 0 || !kest::root_only_dir(st)) {
            KEST_SET_ERROR(KLIB_ERR_LOCK_DIR);
            return -1;
        }
        return 0;
    }
    // Whoever could write the directory could rename a held lock file away
    // and put a fresh one in its place, letting a second holder in; and
    // whoever made it first must not stop root's locks: such a directory
    // is moved aside and made again.
    if (!kest::shared_dir_claim(kest::core::kFileLockDirName, 0755)) {
        const int err = errno;
        KEST_SET_ERROR(KLIB_ERR_LOCK_DIR);
        errno = err;
        return -1;
    }
    accepted().fd.reset();
    for (KLIB_FILE_LOCK_ENTRY *row = g_file_lock_table; row->bit != 0; ++row) {
        if (const int code = ensure_file(row->path); code != 0) {
            const int err = errno;  // KLIBCFileLock asks whether /tmp had no room
            KEST_SET_ERROR(code);
            errno = err;
            return -1;
        }
    }
    remember_dir();
    return 0;
}

namespace kest::core {

int file_lock_dir_ready(bool root, bool *full) {
    const Accepted &a = accepted();
    struct stat st;
    if (root && a.fd && ::lstat(kFileLockDirName, &st) == 0 && st.st_dev == a.dev &&
        st.st_ino == a.ino && root_only_dir(st)) {
        *full = false;
        return 0;
    }
    *full = true;
    return KLIBCFileLockCheckDir();
}

void file_lock_dir_forget() { accepted().fd.reset(); }

}  // namespace kest::core
