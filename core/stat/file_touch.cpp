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
    // Where others write the folder, no link at the name is followed.
    const kest::tree::Named &n = held.named();
    struct stat st;
    const auto look = [&n, path, &st] {
        return n.trusted ? ::stat(path, &st) : ::fstatat(n.dir.get(), n.name.c_str(), &st, AT_SYMLINK_NOFOLLOW);
    };
    if (look() == 0 && S_ISREG(st.st_mode)) return 0;
    // Only a new file is made: whatever else holds the name (a directory, a
    // link to somewhere else) is left alone.
    kest::core::UniqueFd fd(::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (fd && kest::in_shared_dir(szFilePath)) ::fchmod(fd.get(), kest::core::shared_made_mode());
    if (fd) return 0;
    int err = errno;
    // One made by someone else meanwhile will do as well; a link there
    // (seen only where none is followed) is refused as one.
    if (err == EEXIST && look() == 0) {
        if (S_ISREG(st.st_mode)) return 0;
        if (S_ISLNK(st.st_mode)) err = ELOOP;
    }
    KEST_SET_ERROR(KLIB_ERR_OPEN_FAILED);
    errno = err;
    KEST_LOG_ERR("file exist: %s, errno=%m", szFilePath);
    return -1;
}
