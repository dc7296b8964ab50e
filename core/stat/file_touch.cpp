#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "stat/file_stat_internal.h"

extern "C" int KLIBCFileTouch(const char *szFilePath) noexcept {
    if (!szFilePath) {
        KEST_LOG_ERR("Bad parameters");
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    const kest::core::HeldPath held(szFilePath, true);
    const char *path = held.get();
    if (!path) {
        const int err = errno;
        KEST_SET_ERROR(KLIB_ERR_OPEN_FAILED);
        errno = err;
        KEST_LOG_ERR("file exist: %s, errno=%m", szFilePath);
        return -1;
    }
    struct stat st;
    if (::stat(path, &st) == 0 && S_ISREG(st.st_mode)) return 0;
    // Only a new file is made: whatever else holds the name (a directory, a
    // link to somewhere else) is left alone.
    kest::core::UniqueFd fd(::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (fd && kest::in_shared_dir(szFilePath)) ::fchmod(fd.get(), kest::core::shared_made_mode());
    if (fd) return 0;
    const int err = errno;
    // One made by someone else meanwhile will do as well.
    if (err == EEXIST && ::stat(path, &st) == 0 && S_ISREG(st.st_mode)) return 0;
    KEST_SET_ERROR(KLIB_ERR_OPEN_FAILED);
    errno = err;
    KEST_LOG_ERR("file exist: %s, errno=%m", szFilePath);
    return -1;
}
