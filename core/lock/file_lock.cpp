#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>

#include "kestnoroom.hpp"
#include "kestrootlock.hpp"
#include "kestshared.hpp"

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

// How much of the /tmp side a root attempt needs.
enum class TmpSide {
    kRequired,  // every requested /tmp/lock file, as the directory check made it
    kIfThere,   // /tmp has no room: the files there are taken, the rest left out
    kNone,      // /tmp has no room and /tmp/lock is not root's alone
};

enum class Named { taken, missing, unfit, busy };

// The row's /tmp/lock file flocked with op, its descriptor in *out; strict:
// a wider mode is unfit too.
Named named_take(const KLIB_FILE_LOCK_ENTRY &row, int op, bool strict, int *out) {
    const int fd = ::open(row.path, O_RDONLY | kest::core::kFileLockOpenFlags);
    if (fd < 0) return Named::missing;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !kest::core::file_lock_file_fits(st) ||
        (strict && (st.st_mode & 07777) != kest::core::kFileLockMode)) {
        ::close(fd);
        return Named::unfit;
    }
    if (::flock(fd, op) != 0) {
        ::close(fd);
        return Named::busy;
    }
    // Held, but only a lock if the name still leads to this file: one
    // renamed away before the flock would be shared with nobody.
    struct stat named;
    if (::lstat(row.path, &named) != 0 || named.st_ino != st.st_ino || named.st_dev != st.st_dev) {
        ::flock(fd, LOCK_UN);
        ::close(fd);
        return Named::busy;
    }
    *out = fd;
    return Named::taken;
}

// Root: its own lock first, then the /tmp name. stale: a lock file was
// missing or not as the directory check makes it, when that check was
// skipped (may_be_stale); the whole check is due.
Attempt root_take(KLIB_FILE_LOCK_ENTRY &row, int op, bool may_be_stale, TmpSide side) {
    const int own = kest::root_lock_open(kest::core::file_lock_root_name(row));
    if (own < 0) return Attempt::busy;
    FILE *fp = ::fdopen(own, "r");
    if (!fp) {
        ::close(own);
        return Attempt::busy;
    }
    row.fp = fp;
    row.refCount = 1;
    row.mode = op;
    if (::flock(own, op) != 0) {
        kest::core::file_lock_forget(row);
        return Attempt::busy;
    }
    if (side == TmpSide::kNone) return Attempt::taken;
    int named = -1;
    switch (named_take(row, op, may_be_stale, &named)) {
    case Named::taken:
        kest::core::g_file_lock_named[&row - g_file_lock_table] = named;
        return Attempt::taken;
    case Named::missing:
    case Named::unfit:
        if (side == TmpSide::kIfThere) return Attempt::taken;
        kest::core::file_lock_release(row);
        return may_be_stale ? Attempt::stale : Attempt::busy;
    case Named::busy:
        break;
    }
    kest::core::file_lock_release(row);
    return Attempt::busy;
}

Attempt attempt(std::uint32_t request, int op, bool root, bool may_be_stale, TmpSide side) {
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
        if (root) {
            const Attempt a = root_take(*row, op, may_be_stale, side);
            if (a != Attempt::taken) {
                roll_back(taken);
                return a;
            }
            taken |= row->bit;
            continue;
        }
        int fd = -1;
        switch (named_take(*row, op, false, &fd)) {
        case Named::taken:
            break;
        case Named::missing:
            // Lock files are closed to other users. What they read is
            // replaced atomically, so a shared taker goes on without the
            // lock; an exclusive one can never have it and fails at once.
            if (op & LOCK_SH) continue;
            roll_back(taken);
            return Attempt::refused;
        case Named::unfit:
        case Named::busy:
            roll_back(taken);
            return Attempt::busy;
        }
        FILE *fp = ::fdopen(fd, "r");
        if (!fp) {
            ::flock(fd, LOCK_UN);
            ::close(fd);
            roll_back(taken);
            return Attempt::busy;
        }
        row->fp = fp;
        row->refCount = 1;
        row->mode = op;
        taken |= row->bit;
    }
    return Attempt::taken;
}

// With no room in /tmp root's own locks decide alone: said once.
TmpSide tmp_side_without_room() {
    static std::atomic<bool> said{false};
    kest::tmp_no_room_lock_alone(said, kest::core::kFileLockDirName, "the named locks are");
    struct stat st;
    return ::lstat(kest::core::kFileLockDirName, &st) == 0 && kest::root_only_dir(st) ? TmpSide::kIfThere
                                                                                       : TmpSide::kNone;
}

}  // namespace

extern "C" int KLIBCFileLock(unsigned int request, int timeout) noexcept {
    const bool root = ::geteuid() == 0;
    bool full = false;
    TmpSide side = TmpSide::kRequired;
    // Root's locks are root's own: a /tmp without room for the other
    // programs' names fails none of them. Root's own locks then decide
    // alone, and the /tmp names that are there are taken when they can be.
    const auto dir_failed = [root, &side] {
        if (!root || !kest::no_room(errno)) return true;
        side = tmp_side_without_room();
        return false;
    };
    if (kest::core::file_lock_dir_ready(root, &full) != 0 && dir_failed()) return -1;
    const int op = static_cast<int>(request & KLIB_LOCK_OP_MASK);
    // The counter grows by 5 per attempt up to timeout x 100: 20 x T + 1
    // attempts, 50 ms apart.
    const std::int64_t limit = static_cast<std::int64_t>(timeout) * 100;
    for (std::int64_t counter = 0; counter <= limit; counter += 5) {
        if (counter > 0) ::usleep(50000);
        Attempt a = attempt(request, op, root, !full && side == TmpSide::kRequired, side);
        if (a == Attempt::stale) {
            if (KLIBCFileLockCheckDir() != 0 && dir_failed()) return -1;
            full = true;
            a = attempt(request, op, root, false, side);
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
