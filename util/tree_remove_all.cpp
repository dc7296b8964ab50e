/*
 * Removes a file or directory tree, but only while the name still refers to the file whose stat
 * the caller passed; on a mismatch it fails with ESTALE.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "kesttree.hpp"

namespace kest::tree {

int remove_all(int parent, const char *name, const struct stat &was) {
    struct stat now;
    if (::fstatat(parent, name, &now, AT_SYMLINK_NOFOLLOW) != 0) return -1;
    if (!same_file(now, was)) {
        errno = ESTALE;
        return -1;
    }
    if (!S_ISDIR(now.st_mode)) return ::unlinkat(parent, name, 0);
    UniqueFd dir(::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat held;
    if (!dir || ::fstat(dir.get(), &held) != 0) return -1;
    // Checked again on the opened directory because the name can be swapped between fstatat and
    // openat.
    if (!same_file(held, was)) {
        errno = ESTALE;
        return -1;
    }
    std::vector<Entry> entries;
    if (!list(dir.get(), entries)) return -1;
    int first = 0;
    for (const Entry &e : entries) {
        struct stat st;
        if (::fstatat(dir.get(), e.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        // A subdirectory on another device is left in place and counts as EXDEV. Removal goes on
        // past failures and keeps the first errno.
        const int rc = S_ISDIR(st.st_mode) && st.st_dev != was.st_dev ? (errno = EXDEV, -1)
                                                                        : remove_all(dir.get(), e.name.c_str(), st);
        if (rc != 0 && !first) first = errno;
    }
    if (first) {
        errno = first;
        return -1;
    }
    return remove_same(parent, name, was);
}

}  // namespace kest::tree
