// Working inside a tree that others can write (a share's folders, its
// companions): every path is resolved without following a link at any
// component, every file is opened without waiting and taken only for what
// it is, and every change goes through a descriptor. Private to the
// project; never installed.
#pragma once

#include <dirent.h>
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
// included, no magic link, and entering no other mount: openat2 with
// RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS | RESOLVE_NO_XDEV, or where
// the kernel lacks openat2 (ENOSYS) a walk of one component at a time with
// O_NOFOLLOW and a device check. O_CLOEXEC and O_NOCTTY are always added.
// A link anywhere fails with ELOOP (or ENOTDIR where it stands for a
// folder), another mount with EXDEV.
// An absolute path's trusted prefix is resolved first, from "/": the run of
// folders root owns that neither group nor others can write. Inside it
// mounts are entered (a volume's mount point, the last component too while
// its folder is root's), never one a user made (a FUSE mount whose user_id
// is not root's, told by the mount table with its program asked nothing:
// EXDEV), and a link root owns directly in root's
// /var/services (the appliance's service links, /var/services/homes) is
// followed, as the last component too, when its absolute target is by the
// same rule a folder of root's.
// A relative path's prefix starts at dirfd's folder when that is root's
// (no link followed in it). Below the prefix the rules above hold. As openat: a descriptor, or -1
// with errno.
int open_at(int dirfd, const char *path, int flags, mode_t mode = 0);
inline UniqueFd open_path(int dirfd, const std::string &path, int flags, mode_t mode = 0) {
    return UniqueFd(open_at(dirfd, path.c_str(), flags, mode));
}

// One name in the folder dirfd, opened as open_at opens it, for a caller
// that holds the folder's status (dirSt, from that descriptor: a walk's):
// whether the folder is root's is read from it, not looked at again (a
// user's mount at name is refused as open_at refuses it). A
// name with a '/' (or "", ".", "..") goes to open_at.
int open_name(int dirfd, const struct stat &dirSt, const char *name, int flags, mode_t mode = 0);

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

// A path a caller names for root's own files (configuration, log, pid
// and status files), resolved up to its last component. A link is followed
// only where nobody else could have put it: in a folder that only root or
// the caller may write (owned by one of them, writable by neither group nor
// others), or one root or the caller owns in such a folder made sticky (as
// /tmp). From the first folder others can write (a share, a USB volume's
// root, a home), the rest is resolved as open_at resolves below the
// trusted prefix: no link, no other mount. The last component's link is
// followed by the same rule unless nofollow. dir holds the folder of the
// last component, name that component ("." for a folder named whole; a
// missing last name is kept for the caller to make); trusted when that
// folder is one only root and the caller can change, reached through such
// folders alone, so that the caller's path names the same entry at every
// call. An empty dir with errno on failure (ELOOP for a link refused).
struct Named {
    UniqueFd dir;
    std::string name;
    bool trusted = false;
};
Named resolve_named(const char *path, bool nofollow = false);

// Opens path resolved as resolve_named does (O_NOFOLLOW in flags: the last
// link not followed), its last component then opened without following:
// in a folder others can write as open_name opens it. A read-only open of a
// path with no link and no other mount on it takes one openat2 that
// refuses both (a path through a mount goes the way above). As openat: a
// descriptor, or -1 with errno.
int open_named(const char *path, int flags, mode_t mode = 0);

// A path for the calls that take only a path, naming n's entry: path itself
// when n is trusted, else fd_path(n.dir) + "/" + n.name (valid while n
// lives; its last component is followed by whatever call takes it).
std::string named_path(const Named &n, const char *path);

// An entry of a folder: its name and its kind (a DT_* value; DT_UNKNOWN
// only where the entry went before it could be looked at).
struct Entry {
    std::string name;
    unsigned char type;
};

// The entries of an open folder, one at a time, read through a duplicate
// of fd (F_DUPFD_CLOEXEC, rewound to the start: fd shares that offset, so
// two listings of one descriptor must not overlap). "." and ".." are left
// out; the type is the listing's own or, where the file system gives none,
// the entry's unfollowed status. A folder that cannot be opened or read
// ends the listing with error() set (an errno value); error() is 0 while
// all is well and after a complete listing.
class Listing {
public:
    explicit Listing(int fd);
    Listing(const Listing &) = delete;
    Listing &operator=(const Listing &) = delete;
    // The next entry into e: false at the end or on a failure.
    bool next(Entry &e);
    int error() const { return err_; }
    // The descriptor the listing reads (the duplicate), for *at calls on
    // the entries while the listing lives.
    int fd() const;

private:
    UniqueDir dir_;
    int err_ = 0;
};

// Every entry of the folder at once, as Listing gives them. false with
// errno when the folder cannot be read.
bool list(int fd, std::vector<Entry> &out);

// Removes the entry name of the folder parent, a folder with all it holds,
// by descriptor and following no link, only while name is still the entry
// was describes (else ESTALE, and nothing goes). Nothing on another device
// than was is entered: such a folder stays, and the removal fails with
// EXDEV once all else it could remove is gone. However deep the tree, it
// holds a few descriptors at once (it climbs back through "..", checked by
// device and inode: a folder moved away meanwhile ends it with ESTALE).
// 0, or -1 with errno (the first failure met).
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

// Renames from in fromDir to to in toDir without replacing anything at to:
// renameat2 with RENAME_NOREPLACE, or, where the kernel or the file system
// lacks it (ENOSYS, EINVAL), a look at to without following and then
// renameat, a window in which what appears at to meanwhile may be
// replaced. -1 with errno (EEXIST when something is there).
int rename_noreplace(int fromDir, const char *from, int toDir, const char *to);

// Renames name in fromDir to to in toDir (renameat2 with flags;
// RENAME_NOREPLACE alone as rename_noreplace) only while it is still the
// entry was describes; ESTALE as remove_same.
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
