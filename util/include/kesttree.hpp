// Working inside a tree that others can write (a share's folders, its
// companions): every path is resolved without following a link at any
// component, every file is opened without waiting and taken only for what
// it is, and every change goes through a descriptor. Private to the
// project; never installed.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "kestfd.hpp"

namespace kest::tree {

// Opens path relative to dirfd (AT_FDCWD, or ignored when path is
// absolute) following no symbolic link at any component, the last one
// included, and no magic link: openat2 with RESOLVE_NO_SYMLINKS |
// RESOLVE_NO_MAGICLINKS, or where the kernel lacks openat2 (ENOSYS) a walk
// of one component at a time with O_NOFOLLOW. O_CLOEXEC and O_NOCTTY are
// always added. A link anywhere fails with ELOOP (or ENOTDIR where it
// stands for a folder). As openat: a descriptor, or -1 with errno.
int open_at(int dirfd, const char *path, int flags, mode_t mode = 0);
inline UniqueFd open_path(int dirfd, const std::string &path, int flags, mode_t mode = 0) {
    return UniqueFd(open_at(dirfd, path.c_str(), flags, mode));
}

// A regular file at path, opened as open_at does with O_NOFOLLOW|O_NONBLOCK
// added (a FIFO never holds the caller), and kept only when fstat says
// regular: a directory fails with EISDIR, anything else (FIFO, socket,
// device) with EINVAL. O_NONBLOCK is cleared once checked; O_TRUNC is
// applied only then. st, when given, receives the file's status.
UniqueFd open_file(int dirfd, const std::string &path, int flags, mode_t mode = 0, struct stat *st = nullptr);

// A directory at path (O_RDONLY|O_DIRECTORY), resolved as open_at does.
UniqueFd open_dir(int dirfd, const std::string &path, struct stat *st = nullptr);

// The folder that holds the last component of path, opened as open_dir
// does, and that component's name: the form every *at call takes. A path
// with no last component ("/", "") fails with EINVAL; "." and ".." as last
// components too (they name no entry of the parent).
struct At {
    UniqueFd dir;
    std::string name;
    explicit operator bool() const { return static_cast<bool>(dir); }
};
At open_parent(int dirfd, std::string_view path);

// The entries of an open folder, "." and ".." left out, read through a
// duplicate of fd (its offset is rewound, so fd may be listed again). type
// is the dirent's d_type (DT_UNKNOWN where the file system gives none).
struct Entry {
    std::string name;
    unsigned char type;
};
// false with errno when the folder cannot be read.
bool list(int fd, std::vector<Entry> &out);

// Removes the entry name of the folder parent, a folder with all it holds,
// by descriptor and following no link, only while name is still the entry
// was describes (else ESTALE, and nothing goes). Nothing on another device
// than was is entered: such a folder stays, and the removal fails with
// EXDEV once all else it could remove is gone. 0, or -1 with errno (the
// first failure met).
int remove_all(int parent, const char *name, const struct stat &was);

// "/proc/self/fd/<fd>", for the few calls that take only a path (the
// appliance's creation-time and attribute calls): that link leads to the
// very file held, whatever its name leads to now.
inline std::string fd_path(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// Whether st is the file that was: same device and inode.
inline bool same_file(const struct stat &a, const struct stat &b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Removes name from the folder parent (unlinkat; AT_REMOVEDIR for a folder)
// only while it is still the entry was describes (device and inode, looked
// at without following). Something else there fails with ESTALE and stays.
int remove_same(int parent, const char *name, const struct stat &was);

// Renames name in fromDir to to in toDir (renameat2 with flags) only while
// it is still the entry was describes; ESTALE as remove_same.
int rename_same(int fromDir, const char *from, int toDir, const char *to, const struct stat &was,
                unsigned flags = 0);

// Makes at name in dstDir what st (the unfollowed status of name in srcDir)
// describes when it is no file and no folder: a symbolic link with the same
// target (readlinkat and symlinkat, never followed) or a FIFO with st's
// permission bits (mkfifoat). Any other kind fails with EINVAL (sockets and
// devices are never made); a link that changed meanwhile with ESTALE.
int copy_special(int srcDir, const char *name, const struct stat &st, int dstDir, const char *dstName);

}  // namespace kest::tree

namespace kest::test {
// Makes open_at walk one component at a time as on a kernel without
// openat2 (true), or choose by the kernel again (false).
void set_tree_walk_forced(bool forced);
// Called at the start of every open_at with its dirfd and path (before any
// component is resolved), so a test can swap a folder at that moment. An
// empty function removes it. For the static libraries' tests only.
void set_tree_open_hook(std::function<void(int dirfd, const char *path)> hook);
}  // namespace kest::test
