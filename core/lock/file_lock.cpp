#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>

#include "lock/file_lock_internal.h"

using kest::core::g_file_lock_table;

namespace {

enum class Attempt { taken, busy, refused, stale };

constexpr int kShareNonBlocking = LOCK_SH | LOCK_NB;
constexpr int kExclusiveNonBlocking = LOCK_EX | LOCK_NB;

// Gives back what one attempt took: fresh rows are unlocked and closed,
// nested holds only counted down.
void roll_back(std::uint32_t taken) {
    for (KLIB_FILE_LOCK_ENTRY *row = g_file_lock_table; row->bit != 0; ++row)
        if ((taken & row->bit) && row->fp) kest::core::file_lock_release(*row);
}

// stale: root found a lock file missing or not as the directory check makes
// it, when that check was skipped (may_be_stale); the whole check is due.
Attempt attempt(std::uint32_t request, int op, bool root, bool may_be_stale) {
    std::uint32_t taken = 0;
    for (KLIB_FILE_LOCK_ENTRY *row = g_file_lock_table; row->bit != 0; ++row) {
        if (!(request & row->bit)) continue;
        if (row->fp) {
            // A shared non-blocking hold cannot become exclusive: refuse
            // rather than let the caller believe it excludes the others.
            if (row->mode == kShareNonBlocking && op == kExclusiveNonBlocking) {
                roll_back(taken);
                return Attempt::refused;
            }
            ++row->refCount;
            taken |= row->bit;
            continue;
        }
        // A lock file that cannot be opened is a lock not taken: the attempt
        // fails rather than report a lock it does not hold.
        int fd = ::open(row->path, O_RDONLY | kest::core::kFileLockOpenFlags);
        if (fd < 0) {
            // Lock files are closed to other users. What they read is
            // replaced atomically, so a shared taker goes on without the
            // lock; an exclusive one can never have it and fails at once.
            if (!root) {
                if (op & LOCK_SH) continue;
                roll_back(taken);
                return Attempt::refused;
            }
            roll_back(taken);
            return may_be_stale ? Attempt::stale : Attempt::busy;
        }
        struct stat st;
        if (::fstat(fd, &st) != 0 || !kest::core::file_lock_file_fits(st) ||
            (may_be_stale && root && (st.st_mode & 07777) != kest::core::kFileLockMode)) {
            ::close(fd);
            roll_back(taken);
            return may_be_stale && root ? Attempt::stale : Attempt::busy;
        }
        FILE *fp = ::fdopen(fd, "r");
        if (!fp) {
            ::close(fd);
            roll_back(taken);
            return Attempt::busy;
        }
        row->fp = fp;
        row->refCount = 1;
        row->mode = op;
        if (::flock(fd, op) != 0) {
            kest::core::file_lock_forget(*row);
            roll_back(taken);
            return Attempt::busy;
        }
        // Held, but only a lock if the name still leads to this file: one
        // renamed away before the flock would be shared with nobody.
        struct stat named;
        if (::lstat(row->path, &named) != 0 || named.st_ino != st.st_ino || named.st_dev != st.st_dev) {
            kest::core::file_lock_release(*row);
            roll_back(taken);
            return Attempt::busy;
        }
        taken |= row->bit;
    }
    return Attempt::taken;
}

}  // namespace

extern "C" int KLIBCFileLock(unsigned int request, int timeout) noexcept {
    const bool root = ::geteuid() == 0;
    bool full = false;
    if (kest::core::file_lock_dir_ready(root, &full) != 0) return -1;
    const int op = static_cast<int>(request & KLIB_LOCK_OP_MASK);
    // The counter grows by 5 per attempt up to timeout x 100: 20 x T + 1
    // attempts, 50 ms apart.
    const std::int64_t limit = static_cast<std::int64_t>(timeout) * 100;
    for (std::int64_t counter = 0; counter <= limit; counter += 5) {
        if (counter > 0) ::usleep(50000);
        Attempt a = attempt(request, op, root, !full);
        if (a == Attempt::stale) {
            if (KLIBCFileLockCheckDir() != 0) return -1;
            full = true;
            a = attempt(request, op, root, false);
        }
        switch (a) {
        case Attempt::taken:
            return 0;
        case Attempt::refused:
            KEST_SET_ERROR(KLIB_ERR_LOCK_FAILED);
            return -1;
        case Attempt::busy:
        case Attempt::stale:
            break;
        }
    }
    KEST_SET_ERROR(KLIB_ERR_LOCK_FAILED);
    return -1;
}
