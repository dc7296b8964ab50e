#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "stat/file_stat_internal.h"
#include "kesttree_root.hpp"

namespace {

int failed_call_code(int err) {
    return err == EPERM || err == EACCES || err == ENOSYS ? KLIB_ERR_NOT_PERMITTED : KLIB_ERR_SYSCALL;
}

}  // namespace

extern "C" int KLIBCFileUTime(const char *szFilePath, int flags, const struct timespec *pTime) noexcept {
    KEST_CHECK_PTR(szFilePath, -1);
    // Checked before either time is set, so that a refused call changes nothing.
    if (flags & KLIB_UTIME_CRTIME) KEST_CHECK_PTR(pTime, -1);
    const bool nofollow = flags & KLIB_UTIME_NOFOLLOW;
    const kest::core::HeldPath held(szFilePath, !nofollow);
    const kest::tree::Named &n = held.named();
    const char *path = held.get();
    int at = nofollow ? AT_SYMLINK_NOFOLLOW : 0;
    kest::core::UniqueFd pinned;
    std::string pinnedPath;
    const bool acts = flags & (KLIB_UTIME_AMTIME | KLIB_UTIME_CRTIME);
    int err = path || !acts ? 0 : errno;
    if (acts && path && !n.trusted) {
        // Others write the folder: the times go to its entry as held, never
        // through a link there, nor to a second name of another's file.
        pinned.reset(::openat(n.dir.get(), n.name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        struct stat st;
        if (!pinned || ::fstat(pinned.get(), &st) != 0) err = errno;
        else if (S_ISLNK(st.st_mode) && (!nofollow || (flags & KLIB_UTIME_CRTIME))) err = ELOOP;
        else if (kest::tree::second_name_of_another(n.dir.get(), st)) err = EPERM;
        else if (!S_ISLNK(st.st_mode)) {
            pinnedPath = kest::tree::fd_path(pinned.get());
            path = pinnedPath.c_str();
            at = 0;
        }
    }
    if (err != 0) {
        if (flags & KLIB_UTIME_LOG) {
            // Said as the first call the flags ask for, which it stood for.
            errno = err;
            if (flags & KLIB_UTIME_AMTIME) KEST_LOG_ERR("failed to __NR_utimensat [%s], err: %m", szFilePath);
            else KEST_LOG_ERR("failed to KESTUtime [%s], err: %m", szFilePath);
        }
        KEST_SET_ERROR(failed_call_code(err));
        return -1;
    }
    if (flags & KLIB_UTIME_AMTIME) {
        if (::utimensat(AT_FDCWD, path, pTime, at) != 0) {
            err = errno;
            if (flags & KLIB_UTIME_LOG) KEST_LOG_ERR("failed to __NR_utimensat [%s], err: %m", szFilePath);
            KEST_SET_ERROR(failed_call_code(err));
            return -1;
        }
    }
    if (flags & KLIB_UTIME_CRTIME) {
        if (kest::platform::set_crtime(path, &pTime[2]) != 0) {
            err = errno;
            if (flags & KLIB_UTIME_LOG) KEST_LOG_ERR("failed to KESTUtime [%s], err: %m", szFilePath);
            KEST_SET_ERROR(failed_call_code(err));
            return -1;
        }
    }
    return 0;
}
