#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <mutex>

#include "kestshared.hpp"
#include "lock/file_lock_internal.h"

using kest::core::g_file_lock_table;

namespace {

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

bool same_time(const struct timespec &a, const struct timespec &b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

bool earlier(const struct timespec &a, const struct timespec &b) {
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

// The directory as this process last found it with every lock file in
// order. Only root changes its entries, and each change moves its times, so
// while they stay the files stay: the check is one lstat. A directory last
// changed within the tick the check began in could change again unseen, and
// is not remembered.
std::mutex seen_mutex;
bool seen_valid = false;
struct stat seen_dir;

bool same_dir(const struct stat &a, const struct stat &b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_mode == b.st_mode && a.st_uid == b.st_uid &&
           same_time(a.st_mtim, b.st_mtim) && same_time(a.st_ctim, b.st_ctim);
}

bool unchanged_since_seen() {
    struct stat st;
    if (::lstat(kest::core::kFileLockDirName, &st) != 0) return false;
    std::lock_guard<std::mutex> g(seen_mutex);
    return seen_valid && same_dir(st, seen_dir);
}

void remember(const struct timespec &began) {
    struct stat st;
    if (::lstat(kest::core::kFileLockDirName, &st) != 0) return;
    std::lock_guard<std::mutex> g(seen_mutex);
    seen_valid = earlier(st.st_mtim, began) && earlier(st.st_ctim, began);
    if (seen_valid) seen_dir = st;
}

}  // namespace

namespace kest::core {

void file_lock_dir_forget() {
    std::lock_guard<std::mutex> g(seen_mutex);
    seen_valid = false;
}

}  // namespace kest::core

extern "C" int KLIBCFileLockCheckDir(void) noexcept {
    // Only root makes the directory and its files: one a user made would be
    // theirs, and root refuses it.
    const bool root = ::geteuid() == 0;
    struct stat st;
    if (!root) {
        if (::lstat(kest::core::kFileLockDirName, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != 0 ||
            (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
            KEST_SET_ERROR(KLIB_ERR_LOCK_DIR);
            return -1;
        }
        return 0;
    }
    if (unchanged_since_seen()) return 0;
    // File times come from the coarse clock.
    struct timespec began {};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &began);
    // Whoever could write the directory could rename a held lock file away
    // and put a fresh one in its place, letting a second holder in.
    if (!kest::shared_dir_ready(kest::core::kFileLockDirName, 0755, true)) {
        kest::core::file_lock_dir_forget();
        KEST_SET_ERROR(KLIB_ERR_LOCK_DIR);
        return -1;
    }
    for (KLIB_FILE_LOCK_ENTRY *row = g_file_lock_table; row->bit != 0; ++row) {
        if (const int code = ensure_file(row->path); code != 0) {
            kest::core::file_lock_dir_forget();
            KEST_SET_ERROR(code);
            return -1;
        }
    }
    remember(began);
    return 0;
}
