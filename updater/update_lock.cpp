#include "update_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "internal.h"
#include "kestnoroom.hpp"
#include "kestrootlock.hpp"
#include "kestshared.hpp"

namespace kest::updt {

namespace {

constexpr int kOpenFlags = O_NOFOLLOW | O_CLOEXEC;

// Anyone who could write the directory could swap the file under a running
// update and let a second one in.
bool directory_is_roots(int dir) {
    struct stat st;
    return ::fstat(dir, &st) == 0 && kest::root_only_dir(st);
}

}  // namespace

UpdateLock::Result UpdateLock::take() {
    // Said as such: otherwise the first refusal would blame the directory.
    if (::geteuid() != 0) {
        KEST_LOG_ERR("fail to lock %s/%s: must be run as root", kUpdateLockDir, kUpdateLockFile);
        return Result::kRefused;
    }
    // Root's own lock first: nobody else can make, hold or replace it, and
    // a full /tmp cannot stop it.
    UniqueFd own(root_lock_open(kUpdateLockFile));
    if (!own) {
        const int e = errno;
        KEST_LOG_ERR("fail to lock %s/%s: %s", kRootLockDir, kUpdateLockFile, std::strerror(e));
        return Result::kRefused;
    }
    // Either file held by another update is the same "in progress".
    const auto hold = [](int fd, const char *dir) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return Result::kTaken;
        const int e = errno;
        if (e == EWOULDBLOCK) {
            KEST_LOG_ERR("another update is in progress (%s/%s is held)", kUpdateLockDir, kUpdateLockFile);
            return Result::kBusy;
        }
        KEST_LOG_ERR("fail to lock %s/%s: %s", dir, kUpdateLockFile, std::strerror(e));
        return Result::kRefused;
    };
    if (const Result r = hold(own.get(), kRootLockDir); r != Result::kTaken) return r;
    const auto alone = [this, &own] {
        char path[64];
        std::snprintf(path, sizeof path, "%s/%s", kUpdateLockDir, kUpdateLockFile);
        static std::atomic<bool> said{false};
        kest::tmp_no_room_lock_alone(said, path, "the update lock is");
        own_ = std::move(own);
        return Result::kTaken;
    };
    // The directory is made as the core makes it for its own locks.
    const bool made = KLIBCFileLockCheckDir() == 0;
    const int made_err = errno;
    UniqueFd dir(shared_dir_open(kUpdateLockDir));
    if (!dir && errno == ENOENT && !made && kest::no_room(made_err)) return alone();
    if (!dir && errno != EPERM) {
        const int e = errno;
        KEST_LOG_ERR("fail to lock %s/%s: %s", kUpdateLockDir, kUpdateLockFile, std::strerror(e));
        return Result::kRefused;
    }
    if (!dir || !directory_is_roots(dir.get())) {
        KEST_LOG_ERR("fail to lock %s/%s: the directory is not root's own", kUpdateLockDir, kUpdateLockFile);
        return Result::kRefused;
    }
    // 0600: flock needs no more than an open file, so a file others may
    // open would let anyone hold updates off.
    UniqueFd fd(::openat(dir.get(), kUpdateLockFile, O_RDONLY | O_CREAT | kOpenFlags, 0600));
    if (!fd && kest::no_room(errno)) return alone();
    if (!fd) {
        const int e = errno;
        KEST_LOG_ERR("fail to lock %s/%s: %s", kUpdateLockDir, kUpdateLockFile, std::strerror(e));
        return Result::kRefused;
    }
    struct stat st;
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != 0) {
        KEST_LOG_ERR("fail to lock %s/%s: not a file of root's own", kUpdateLockDir, kUpdateLockFile);
        return Result::kRefused;
    }
    if (const Result r = hold(fd.get(), kUpdateLockDir); r != Result::kTaken) return r;
    own_ = std::move(own);
    fd_ = std::move(fd);
    return Result::kTaken;
}

}  // namespace kest::updt
