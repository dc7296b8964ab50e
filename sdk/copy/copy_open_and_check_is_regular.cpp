#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "copy_internal.h"
#include "kestfd.hpp"

extern "C" int KESTCopyOpenAndCheckIsRegular(const char *szPath, int flags, mode_t mode, struct stat64 *pSt,
                                             KEST_STAT *pKst) noexcept {
    if (!szPath || (!pSt && !pKst)) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    kest::UniqueFd fd(::open(szPath, flags | O_CLOEXEC, mode));
    if (!fd) {
        KEST_SET_ERROR(KLIB_ERR_OPEN_FAILED);
        return -1;
    }
    if (pSt && ::fstat64(fd.get(), pSt) != 0) {
        KEST_LOG_ERR("stat src: [%s] [(%d)%m]", szPath, errno);
        return -1;
    }
    if (pKst && KLIBCFileFStat(fd.get(), 11, pKst) != 0) {
        KEST_LOG_ERR("stat src: [%s] [(%d)%m]", szPath, errno);
        return -1;
    }
    const unsigned type = pKst ? pKst->st_mode : pSt->st_mode;
    if (!S_ISREG(type)) {
        errno = EINVAL;
        return -1;
    }
    return fd.release();
}
