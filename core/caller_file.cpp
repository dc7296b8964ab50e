/*
 * Opens a file named by a caller's path inside the directory that kest::tree::resolve_named
 * yields, returning a CallerFile with the descriptor, its status, whether this call made it and
 * whether the directory was trusted. Creation is tried first with O_EXCL, so made is set only for
 * a file this call created; an existing file falls through to a plain open. In an untrusted
 * directory the open goes through open_name, and the file must be regular and must pass
 * second_name_of_another. open_caller_read runs those name checks only for a regular file with
 * more than one link. Each refusal closes the descriptor and leaves the reason in errno.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "internal.h"
#include "kestshared.hpp"
#include "kesttree.hpp"
#include "kesttree_root.hpp"

namespace kest::core {

namespace {

// errno kept across the descriptor's close.
CallerFile refused(CallerFile &f, int err) {
    f.fd.reset();
    errno = err;
    return std::move(f);
}

UniqueFd refused_fd(UniqueFd &fd, int err) {
    fd.reset();
    errno = err;
    return std::move(fd);
}

}  // namespace

CallerFile open_caller_file(const char *path, int flags) {
    const kest::tree::Named n = kest::tree::resolve_named(path);
    if (!n.dir) return CallerFile();
    return open_caller_file(n, path, flags);
}

CallerFile open_caller_file(const kest::tree::Named &n, const char *path, int flags) {
    CallerFile f;
    f.trusted = n.trusted;
    // Creation and truncation are taken out of the caller's flags and done separately; O_NOFOLLOW
    // refuses a symbolic link as the last component.
    const int how = (flags & ~(O_CREAT | O_EXCL | O_TRUNC)) | O_NOFOLLOW | O_CLOEXEC;
    if (flags & O_CREAT) {
        f.fd.reset(::openat(n.dir.get(), n.name.c_str(), how | O_CREAT | O_EXCL, 0666));
        if (f.fd) {
            f.made = true;
            // A file made in a shared directory gets shared_made_mode() by fchmod, which the umask
            // does not narrow as it does openat's 0666.
            if (kest::in_shared_dir(path) && ::fchmod(f.fd.get(), shared_made_mode()) != 0) return refused(f, errno);
            if (::fstat(f.fd.get(), &f.st) != 0) return refused(f, errno);
            return f;
        }
        // Any error but EEXIST ends here with no descriptor and openat's errno; EEXIST means the
        // file exists and is opened below like any other.
        if (errno != EEXIST) return f;
    }
    if (n.trusted) {
        f.fd.reset(::openat(n.dir.get(), n.name.c_str(), how));
    } else {
        struct stat dirSt;
        if (::fstat(n.dir.get(), &dirSt) != 0) return f;
        f.fd.reset(kest::tree::open_name(n.dir.get(), dirSt, n.name.c_str(), how));
    }
    if (!f.fd || ::fstat(f.fd.get(), &f.st) != 0) return refused(f, errno);
    if (!n.trusted) {
        if (!S_ISREG(f.st.st_mode)) return refused(f, S_ISDIR(f.st.st_mode) ? EISDIR : EINVAL);
        if (kest::tree::second_name_of_another(n.dir.get(), f.st)) return refused(f, EPERM);
    }
    // Truncation comes only after the checks, so a refused file is never emptied.
    if ((flags & O_TRUNC) && S_ISREG(f.st.st_mode)) {
        if (::ftruncate(f.fd.get(), 0) != 0) return refused(f, errno);
        f.st.st_size = 0;
    }
    return f;
}

UniqueFd open_caller_read(const char *path, struct stat &st) {
    UniqueFd fd(kest::tree::open_named(path, O_RDONLY | kOpenNoWait));
    if (!fd) return fd;
    if (::fstat(fd.get(), &st) != 0) return refused_fd(fd, errno);
    // A file of one name is nobody's second name: the one open is all a
    // read costs.
    if (!S_ISREG(st.st_mode) || st.st_nlink <= 1) return fd;
    const kest::tree::Named n = kest::tree::resolve_named(path);
    if (!n.dir) return refused_fd(fd, errno);
    if (n.trusted) return fd;
    struct stat named;
    // The name must still lead to the file that was opened, and that file must not be another's
    // second name, or the read is refused with EPERM.
    if (::fstatat(n.dir.get(), n.name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
        !kest::tree::same_file(named, st) || kest::tree::second_name_of_another(n.dir.get(), st))
        return refused_fd(fd, EPERM);
    return fd;
}

}  // namespace kest::core
