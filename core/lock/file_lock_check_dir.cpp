#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "lock/file_lock_internal.h"

using kest::core::g_file_lock_table;

extern "C" int KLIBCFileLockCheckDir(void) noexcept {
    struct stat st;
    if (::stat(kest::core::kFileLockDir, &st) != 0 || !S_ISDIR(st.st_mode)) {
        // Made private first and opened up by chmod, which the umask cannot narrow.
        if (::mkdir(kest::core::kFileLockDir, 0700) == 0) {
            if (::chmod(kest::core::kFileLockDir, 0755) != 0) {
                KEST_SET_ERROR(KLIB_ERR_LOCK_DIR);
                return -1;
            }
        } else if (errno != EEXIST || ::stat(kest::core::kFileLockDir, &st) != 0 ||
                   !S_ISDIR(st.st_mode)) {
            // EEXIST alone is no failure: another process's first lock may
            // have made it just now (and opens it up itself).
            KEST_SET_ERROR(KLIB_ERR_LOCK_DIR);
            return -1;
        }
    }
    for (KLIB_FILE_LOCK_ENTRY *row = g_file_lock_table; row->bit != 0; ++row) {
        // lstat: a symbolic link is not a lock file, whatever it points at.
        if (::lstat(row->path, &st) == 0 && S_ISREG(st.st_mode)) continue;
        // Never O_TRUNC: a file someone else holds open stays as it is.
        int fd = ::open(row->path, O_WRONLY | O_CREAT | kest::core::kFileLockOpenFlags, 0666);
        if (fd < 0) {
            KEST_SET_ERROR(KLIB_ERR_OPEN_FAILED);
            return -1;
        }
        ::close(fd);
    }
    return 0;
}
