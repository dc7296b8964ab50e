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

}  // namespace

CallerFile open_caller_file(const char *path, int flags) {
    const kest::tree::Named n = kest::tree::resolve_named(path);
    if (!n.dir) return CallerFile();
    return open_caller_file(n, path, flags);
}

CallerFile open_caller_file(const kest::tree::Named &n, const char *path, int flags) {
    CallerFile f;
    f.trusted = n.trusted;
    const int how = (flags & ~(O_CREAT | O_EXCL | O_TRUNC)) | O_NOFOLLOW | O_CLOEXEC;
    if (flags & O_CREAT) {
        f.fd.reset(::openat(n.dir.get(), n.name.c_str(), how | O_CREAT | O_EXCL, 0666));
        if (f.fd) {
            f.made = true;
            if (kest::in_shared_dir(path) && ::fchmod(f.fd.get(), shared_made_mode()) != 0) return refused(f, errno);
            if (::fstat(f.fd.get(), &f.st) != 0) return refused(f, errno);
            return f;
        }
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
    if ((flags & O_TRUNC) && S_ISREG(f.st.st_mode)) {
        if (::ftruncate(f.fd.get(), 0) != 0) return refused(f, errno);
        f.st.st_size = 0;
    }
    return f;
}

}  // namespace kest::core
