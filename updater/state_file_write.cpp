#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "internal.h"
#include "kestfd.hpp"
#include "kestrootlock.hpp"
#include "kestshared.hpp"
#include "kestsleep.hpp"

namespace kest::updt {

namespace {

constexpr int kLockTries = 21;
constexpr unsigned kLockPauseUs = 337;

// The state files live under the world-writable /tmp: never follow a link
// someone planted there, and write only a plain file of our own.
int open_state_file(const char *path) {
    int fd = ::open(path, O_RDWR | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return -1;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool lock_exclusive(int fd, bool retry) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (!retry) return false;
    for (int attempt = 2; attempt <= kLockTries; ++attempt) {
        if (attempt > 2) kest::sleep_us(kLockPauseUs);
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    }
    return false;
}

}  // namespace

int state_fd_write(int fd, const char *text, bool retry, bool truncate_tail, bool shared) {
    // Everyone may open a state file under /tmp and hold its flock: root's
    // writers exclude each other by a lock of root's, and a reader's flock
    // is waited for only as long as the tries last, never to drop the line.
    const bool root = shared && ::geteuid() == 0;
    std::optional<kest::RootLock> own;
    if (root) {
        own.emplace(kStateRootLock);
        if (!own->held()) return -2;
    }
    const bool locked = lock_exclusive(fd, retry);
    if (!locked && !root) return -2;
    // Written and cut in one go, so a reader never sees half of it.
    const std::size_t len = std::strlen(text);
    bool ok = kest::write_whole(fd, text, len);
    if (ok && truncate_tail) ok = ::ftruncate(fd, static_cast<off_t>(len)) == 0;
    if (locked) ::flock(fd, LOCK_UN);
    return ok ? 0 : -3;
}

}  // namespace kest::updt

extern "C" int UPDTStateFileWrite(const char *szPath, const char *szText, int blRetry) noexcept {
    if (!szPath || !szText) return -1;
    kest::UniqueFd fd(kest::updt::open_state_file(szPath));
    if (!fd) return -1;
    return kest::updt::state_fd_write(fd.get(), szText, blRetry != 0, false, kest::in_shared_dir(szPath));
}
