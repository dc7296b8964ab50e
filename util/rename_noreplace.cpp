#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <cerrno>

#include "kesttree.hpp"

namespace kest::tree {

int rename_noreplace(int fromDir, const char *from, int toDir, const char *to) {
    if (::renameat2(fromDir, from, toDir, to, RENAME_NOREPLACE) == 0) return 0;
    // A kernel or file system without the flag: look, then rename.
    if (errno != EINVAL && errno != ENOSYS) return -1;
    struct stat st;
    if (::fstatat(toDir, to, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        errno = EEXIST;
        return -1;
    }
    if (errno != ENOENT) return -1;
    return ::renameat(fromDir, from, toDir, to);
}

}  // namespace kest::tree
