// The appliance kernel's extended status calls and its creation-time call.
// On the appliance they are its own system calls; elsewhere a stand-in gives
// the same results from statx and user extended attributes. Each returns 0,
// or -1 with errno set, as a system call does.
#pragma once

#include <cstddef>
#include <ctime>

#include "kestcore/stat.h"

// The record is the kernel's: its layout must not move.
static_assert(sizeof(KEST_STAT) == 116);
static_assert(offsetof(KEST_STAT, st_dev) == 0);
static_assert(offsetof(KEST_STAT, st_ino32) == 12);
static_assert(offsetof(KEST_STAT, st_mode) == 16);
static_assert(offsetof(KEST_STAT, st_nlink) == 20);
static_assert(offsetof(KEST_STAT, st_uid) == 24);
static_assert(offsetof(KEST_STAT, st_gid) == 28);
static_assert(offsetof(KEST_STAT, st_rdev) == 32);
static_assert(offsetof(KEST_STAT, st_size) == 44);
static_assert(offsetof(KEST_STAT, st_blksize) == 52);
static_assert(offsetof(KEST_STAT, st_blocks) == 56);
static_assert(offsetof(KEST_STAT, st_atime_sec) == 64);
static_assert(offsetof(KEST_STAT, st_atime_nsec) == 68);
static_assert(offsetof(KEST_STAT, st_mtime_sec) == 72);
static_assert(offsetof(KEST_STAT, st_mtime_nsec) == 76);
static_assert(offsetof(KEST_STAT, st_ctime_sec) == 80);
static_assert(offsetof(KEST_STAT, st_ctime_nsec) == 84);
static_assert(offsetof(KEST_STAT, st_ino) == 88);
static_assert(offsetof(KEST_STAT, st_crtime_sec) == 96);
static_assert(offsetof(KEST_STAT, st_crtime_nsec) == 100);
static_assert(offsetof(KEST_STAT, st_attr) == 108);

namespace kest::platform {

// Extended stat, fstat and lstat. flags are the caller's status flags:
// KESTST_IS_CASELESS looks the path up without regard to letter case.
int xstat(const char *path, int flags, KEST_STAT *st) noexcept;
int xfstat(int fd, int flags, KEST_STAT *st) noexcept;
int xlstat(const char *path, int flags, KEST_STAT *st) noexcept;

// Sets the creation time that the extended status calls report.
int set_crtime(const char *path, const struct timespec *crtime) noexcept;
// The same on an open file: on the descriptor where the stand-in allows,
// else through the descriptor's own /proc path (the kernel's call takes a
// path only).
int set_crtime_fd(int fd, const struct timespec *crtime) noexcept;

}  // namespace kest::platform
