// The process's table of named locks, shared by the lock operations. These
// helpers set no error state: their callers do.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <array>
#include <cstdint>
#include <cstdio>

#include "internal.h"

// One named lock as this process sees it.
struct KLIB_FILE_LOCK_ENTRY {
    FILE *fp;              // while held the open lock file (root's own lock, for root), else null
    const char *path;      // "/tmp/lock/lock_<name>"
    std::uint32_t bit;     // the lock's mask bit; 0 ends the table
    std::int32_t refCount; // nested holds in this process, 0 when free
    std::int32_t mode;     // flock operation of the first hold
};

namespace kest::core {

inline constexpr const char kFileLockDir[] = "/tmp/lock/";
// The directory's own name: a trailing slash would let lstat follow a link.
inline constexpr const char kFileLockDirName[] = "/tmp/lock";
inline constexpr int kFileLockCount = 28;

// kFileLockCount rows in the order locks are taken, then a row with bit 0.
extern KLIB_FILE_LOCK_ENTRY g_file_lock_table[kFileLockCount + 1];

// Root decides by a lock of its own in kRootLockDir (kestrootlock.hpp),
// "lock_<name>", held in the row's fp: nobody else can make, hold or
// replace it, and a full /tmp cannot stop it. The /tmp/lock file is taken
// too, after it, since the appliance's other programs lock that name; its
// descriptor is kept here, one per row, -1 when not held.
extern std::array<int, kFileLockCount> g_file_lock_named;
// The row's name in kRootLockDir: its file's name in /tmp/lock.
const char *file_lock_root_name(const KLIB_FILE_LOCK_ENTRY &row);

// Lock files are opened without following a final symbolic link, so that a
// link planted under /tmp cannot point root's open at another file, and
// without waiting on whatever else may stand at the name.
inline constexpr int kFileLockOpenFlags = O_NOFOLLOW | O_NONBLOCK;

// flock needs no more than an open file, so a lock file anyone else could
// open would let them hold root off: lock files are root's, 0600, with one
// link.
inline constexpr mode_t kFileLockMode = 0600;
bool file_lock_file_fits(const struct stat &st);

enum FileLockReleaseResult : unsigned {
    kFileLockReleased = 0,
    kFileLockUnlockFailed = 1u << 0,
    kFileLockCloseFailed = 1u << 1,
};

// Drops one hold of a held row; the last one unlocks and closes the file.
// Returns kFileLockReleased or an or of the failures (the row is freed
// whatever failed).
unsigned file_lock_release(KLIB_FILE_LOCK_ENTRY &row);

// Closes a held row's file without unlocking it and marks the row free.
// False when the close failed (the row is freed anyway).
bool file_lock_forget(KLIB_FILE_LOCK_ENTRY &row);

// The lock's own directory check: KLIBCFileLockCheckDir the first time, then
// for root only a look at whether the name still leads to the directory it
// accepted, still root's and writable by nobody else (only root can change
// its entries then; a lock file gone or changed meanwhile shows when it is
// opened). root: the caller's effective user is root. *full tells whether
// the whole check ran. 0; -1 with its code.
int file_lock_dir_ready(bool root, bool *full);
// Forgets the directory the last whole check accepted.
void file_lock_dir_forget();

}  // namespace kest::core
