#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <type_traits>

#include "copy_internal.h"
#include "kestfd.hpp"
#include "kesttree.hpp"
#include "kesttree_root.hpp"

// What kestcopy.h promises a C caller without the 64-bit names: its struct
// stat is the record filled here.
static_assert(std::is_same_v<KEST_COPY_STAT64, struct stat64>);
static_assert(sizeof(struct stat) == sizeof(struct stat64) &&
              offsetof(struct stat, st_ino) == offsetof(struct stat64, st_ino) &&
              offsetof(struct stat, st_mode) == offsetof(struct stat64, st_mode) &&
              offsetof(struct stat, st_size) == offsetof(struct stat64, st_size) &&
              offsetof(struct stat, st_mtim) == offsetof(struct stat64, st_mtim));

extern "C" int KESTCopyOpenAndCheckIsRegular(const char *szPath, int flags, mode_t mode, KEST_COPY_STAT64 *pSt,
                                             KEST_STAT *pKst) noexcept {
    if (!szPath || (!pSt && !pKst)) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    // Reached through no link and never held by a FIFO (the path may lie
    // in a share); a descriptor that can write, and a truncation, only once
    // the file is known to be regular and no second name of another's file.
    kest::tree::At at = kest::tree::open_parent(AT_FDCWD, szPath);
    struct stat st {};
    kest::UniqueFd fd;
    if (at) fd = kest::tree::open_file(at.dir.get(), at.name, flags & ~O_TRUNC, mode, &st);
    int err = errno == EISDIR ? EINVAL : errno;
    const bool writes = (flags & O_ACCMODE) != O_RDONLY || (flags & O_TRUNC);
    if (fd && writes && kest::tree::second_name_of_another(at.dir.get(), st)) err = EPERM, fd.reset();
    if (fd && (flags & O_TRUNC) && ::ftruncate(fd.get(), 0) != 0) err = errno, fd.reset();
    if (!fd) {
        KEST_SET_ERROR(KLIB_ERR_OPEN_FAILED);
        errno = err;
        return -1;
    }
    if (pSt && ::fstat64(fd.get(), pSt) != 0) {
        err = errno;
        KEST_LOG_ERR("stat src: [%s] [(%d)%m]", szPath, err);
        KEST_SET_ERROR(KLIB_ERR_STAT_FAILED);
        errno = err;
        return -1;
    }
    if (pKst && KLIBCFileFStat(fd.get(), 11, pKst) != 0) {
        KEST_LOG_ERR("stat src: [%s] [(%d)%m]", szPath, errno);
        return -1;
    }
    return fd.release();
}
