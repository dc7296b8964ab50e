#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "stat/file_stat_internal.h"

namespace {

int failed_call_code(int err) {
    return err == EPERM || err == EACCES || err == ENOSYS ? KLIB_ERR_NOT_PERMITTED : KLIB_ERR_SYSCALL;
}

}  // namespace

extern "C" int KLIBCFileUTime(const char *szFilePath, int flags, const struct timespec *pTime) noexcept {
    KEST_CHECK_PTR(szFilePath, -1);
    // Checked before either time is set, so that a refused call changes nothing.
    if (flags & KLIB_UTIME_CRTIME) KEST_CHECK_PTR(pTime, -1);

    if (flags & KLIB_UTIME_AMTIME) {
        const int at = (flags & KLIB_UTIME_NOFOLLOW) ? AT_SYMLINK_NOFOLLOW : 0;
        if (::utimensat(AT_FDCWD, szFilePath, pTime, at) != 0) {
            const int err = errno;
            if (flags & KLIB_UTIME_LOG) KEST_LOG_ERR("failed to __NR_utimensat [%s], err: %m", szFilePath);
            KEST_SET_ERROR(failed_call_code(err));
            return -1;
        }
    }
    if (flags & KLIB_UTIME_CRTIME) {
        if (kest::platform::set_crtime(szFilePath, &pTime[2]) != 0) {
            const int err = errno;
            if (flags & KLIB_UTIME_LOG) KEST_LOG_ERR("failed to KESTUtime [%s], err: %m", szFilePath);
            KEST_SET_ERROR(failed_call_code(err));
            return -1;
        }
    }
    return 0;
}
