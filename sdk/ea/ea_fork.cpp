/*
 * Implements ForkAccess, which gives a file owner-execute as root for the object's lifetime so
 * that its resource fork can be reached, and attr_failed, which turns a failed attribute call's
 * errno into the library's error state. A constructor either finds owner-execute already set, or
 * checks that the caller may access the file, raises the effective user to root and adds the bit.
 * The destructor puts the recorded mode back and then leaves root. ok() tells whether the access
 * may go ahead.
 */
#include "ea_fork.h"

#include <cerrno>

#include "kesttree.hpp"

namespace kest::sdk::ea {

int attr_failed() {
    // Saved because setting the error state may change errno.
    const int e = errno;
    KEST_SET_ERROR(e == ENODATA || e == ENOENT ? KLIB_ERR_NO_SUCH_FILE
                   : e == ERANGE               ? KLIB_ERR_ARRAY_TOO_SMALL
                   : e == EEXIST               ? KLIB_ERR_EXISTS
                   : e == EACCES || e == EPERM ? KLIB_ERR_ACCESS_DENIED
                                               : KLIB_ERR_CHILD_FAILED);
    errno = e;
    return -1;
}

ForkAccess::ForkAccess(const char *path, const struct stat &st, int access) : mode_(st.st_mode & 07777) {
    // With owner-execute already present, nothing is changed and the destructor has nothing to
    // undo.
    if (st.st_mode & S_IXUSR) {
        ok_ = true;
        return;
    }
    // Root acts only for a caller who may read (or write) the file itself.
    if (::geteuid() != 0 && ::faccessat(AT_FDCWD, path, access, AT_EACCESS) != 0) {
        KEST_SET_ERROR(KLIB_ERR_ACCESS_DENIED);
        return;
    }
    // root_ records whether the effective user was switched, so only a switch made here is undone.
    if (root_.enter() != 0) {
        KEST_LOG_ERR("Fail to seteuid(0). %m");
        attr_failed();
        return;
    }
    struct stat held;
    fd_ = kest::tree::open_file(AT_FDCWD, path, O_RDONLY | O_NONBLOCK, 0, &held);
    // The mode is read again from the file actually opened, so the mode put back belongs to the
    // file that was changed even if the path was swapped after st was taken.
    if (fd_) mode_ = held.st_mode & 07777;
    if (!fd_ || ::fchmod(fd_.get(), mode_ | S_IXUSR) != 0) {
        KEST_LOG_ERR("Fail to chmod. %m");
        attr_failed();
        return;
    }
    chmodded_ = true;
    ok_ = true;
}

// The descriptor is borrowed in held_, not owned, so it is never closed here; the caller must keep
// it open until this object is gone.
ForkAccess::ForkAccess(int fd, const struct stat &st, int access) : held_(fd), mode_(st.st_mode & 07777) {
    if (st.st_mode & S_IXUSR) {
        ok_ = true;
        return;
    }
    // The access check goes through the descriptor's path name, because faccessat takes a path.
    if (::geteuid() != 0 && ::faccessat(AT_FDCWD, kest::tree::fd_path(fd).c_str(), access, AT_EACCESS) != 0) {
        KEST_SET_ERROR(KLIB_ERR_ACCESS_DENIED);
        return;
    }
    if (root_.enter() != 0) {
        KEST_LOG_ERR("Fail to seteuid(0). %m");
        attr_failed();
        return;
    }
    if (::fchmod(fd, mode_ | S_IXUSR) != 0) {
        KEST_LOG_ERR("Fail to chmod. %m");
        attr_failed();
        return;
    }
    chmodded_ = true;
    ok_ = true;
}

// The mode is put back while still root, before the effective user is restored, since the chmod
// may need root. errno is saved so the cleanup does not change what the caller sees.
ForkAccess::~ForkAccess() {
    const int saved = errno;
    if (chmodded_ && ::fchmod(fd_ ? fd_.get() : held_, mode_) != 0) KEST_LOG_ERR("Fail to chmod. %m");
    if (root_.switched() && root_.restore() != 0) KEST_LOG_ERR("Fail to seteuid() back. %m");
    errno = saved;
}

}  // namespace kest::sdk::ea
