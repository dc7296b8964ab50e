#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <type_traits>

#include "copy_internal.h"
#include "kestfd.hpp"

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
    // Never held by a FIFO: opened without waiting, and the caller's
    // blocking mode given back once the file is known to be regular.
    kest::UniqueFd fd(::open(szPath, flags | O_NONBLOCK | O_CLOEXEC, mode));
    if (!fd) {
        KEST_SET_ERROR(KLIB_ERR_OPEN_FAILED);
        return -1;
    }
    if (pSt && ::fstat64(fd.get(), pSt) != 0) {
        const int err = errno;
        KEST_LOG_ERR("stat src: [%s] [(%d)%m]", szPath, err);
        KEST_SET_ERROR(KLIB_ERR_STAT_FAILED);
        errno = err;
        return -1;
    }
    if (pKst && KLIBCFileFStat(fd.get(), 11, pKst) != 0) {
        KEST_LOG_ERR("stat src: [%s] [(%d)%m]", szPath, errno);
        return -1;
    }
    const unsigned type = pKst ? pKst->st_mode : pSt->st_mode;
    if (!S_ISREG(type)) {
        KEST_SET_ERROR(KLIB_ERR_OPEN_FAILED);
        errno = EINVAL;
        return -1;
    }
    if (!(flags & O_NONBLOCK)) (void)::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
    return fd.release();
}
