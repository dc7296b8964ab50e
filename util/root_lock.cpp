/*
 * Provides named locks for root. Each name is a file in a directory owned by root with no group or
 * other access, held with an exclusive flock. A per-thread table of eight slots counts nested
 * RootLocks on the same name, so only the first takes the flock and the last releases it. Names
 * are matched by content, and the pointer stored in the table must stay valid while held.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "kestfd.hpp"
#include "kestrootlock.hpp"

namespace kest {

namespace {

// The names this thread holds: few at a time, so a small table.
struct Hold {
    const char *name;
    int fd;
    int count;
};
constexpr int kHolds = 8;
thread_local Hold t_holds[kHolds] = {};

int take(const char *name) {
    UniqueFd fd(root_lock_open(name));
    if (!fd) return -1;
    int rc;
    // Blocks until the lock is free, retrying only when a signal interrupts the wait.
    while ((rc = ::flock(fd.get(), LOCK_EX)) != 0 && errno == EINTR) {
    }
    if (rc != 0) return -1;
    return fd.release();
}

}  // namespace

int root_lock_dir_open() noexcept {
    // A root without /var/run (or without /run behind it) still locks.
    if (::mkdir(kRootLockDir, 0700) != 0 && errno == ENOENT && ::mkdir(kRunDir, 0755) == 0)
        ::mkdir(kRootLockDir, 0700);
    UniqueFd dir(::open(kRootLockDir, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir) return -1;
    struct stat st {};
    if (::fstat(dir.get(), &st) != 0) return -1;
    // A directory not owned by root, or open to group or others, is refused with EPERM.
    if (st.st_uid != 0 || (st.st_mode & 077) != 0) {
        errno = EPERM;
        return -1;
    }
    return dir.release();
}

int root_lock_open(const char *name) noexcept {
    UniqueFd dir(root_lock_dir_open());
    if (!dir) return -1;
    return ::openat(dir.get(), name, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
}

RootLock::RootLock(const char *name) noexcept {
    int free_slot = -1;
    for (int i = 0; i < kHolds; ++i) {
        if (t_holds[i].count > 0 && std::strcmp(t_holds[i].name, name) == 0) {
            ++t_holds[i].count;
            slot_ = i;
            return;
        }
        if (t_holds[i].count == 0 && free_slot < 0) free_slot = i;
    }
    // When all eight slots hold other names, errno is ENOLCK, no lock is taken and slot_ is left
    // unset.
    if (free_slot < 0) {
        errno = ENOLCK;
        return;
    }
    const int fd = take(name);
    if (fd < 0) return;
    t_holds[free_slot] = {name, fd, 1};
    slot_ = free_slot;
}

RootLock::~RootLock() {
    if (slot_ < 0) return;
    Hold &h = t_holds[slot_];
    if (--h.count == 0) {
        ::close(h.fd);  // the last hold: closing drops the flock
        h = {};
    }
}

}  // namespace kest
