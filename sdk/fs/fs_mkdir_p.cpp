#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "fs_internal.h"
#include "kestguard.hpp"
#include "kesttree.hpp"

namespace {

constexpr int kErrExists = KLIB_ERR_ENTRY_EXISTS;

struct UmaskScope {
    bool active;
    mode_t old = 0;
    explicit UmaskScope(bool on) : active(on) {
        if (active) old = ::umask(0);
    }
    ~UmaskScope() {
        if (active) ::umask(old);
    }
};

// Walks the path by descriptor, each existing component resolved as
// kest::tree resolves a path (through root's own folders and the homes
// link, no link below them, no other mount), so a link at an existing
// component is a non-directory in the way, never a way elsewhere; what is
// made is made below the component before it.
int mkdir_p(const char *path, int *stop, int replace, int uid, int gid, int mode) {
    const std::string p = path;
    const UmaskScope mask(mode != -1);
    const mode_t m = mode == -1 ? 0777 : static_cast<mode_t>(mode);
    const bool chown = !(uid == -1 && gid == -1);
    const uid_t u = uid == -1 ? ::geteuid() : static_cast<uid_t>(uid);
    const gid_t g = gid == -1 ? ::getegid() : static_cast<gid_t>(gid);
    std::size_t pos = 0;
    kest::UniqueFd dir(kest::tree::open_at(AT_FDCWD, p[0] == '/' ? "/" : ".", O_RDONLY | O_DIRECTORY));
    if (p[0] == '/') pos = 1;
    auto set_stop = [&](std::size_t at) {
        if (stop) *stop = static_cast<int>(at);
    };
    // Once a folder is made here, everything below it is this call's own.
    bool made = false;
    while (pos < p.size()) {
        std::size_t end = p.find('/', pos);
        if (end == std::string::npos) end = p.size();
        if (end == pos) {
            ++pos;
            continue;
        }
        const std::string name = p.substr(pos, end - pos);
        const bool last = p.find_first_not_of('/', end) == std::string::npos;
        // A link of root's that kest::tree follows (the homes link) is
        // followed here too, never taken for a non-directory to replace.
        kest::UniqueFd next(made ? ::openat(dir.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)
                                 : kest::tree::open_at(AT_FDCWD, p.substr(0, end).c_str(), O_RDONLY | O_DIRECTORY));
        if (!next) {
            int err = errno;
            struct stat st;
            // A link, or another mount below root's folders, as what it
            // is: not a directory of this tree.
            if ((err == ELOOP || err == ENOTDIR) && ::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
                err = S_ISDIR(st.st_mode) ? err : ENOTDIR;
            bool make = err == ENOENT;
            if (err == ENOTDIR) {
                if (!replace) {
                    set_stop(end);
                    errno = last ? EEXIST : ENOTDIR;
                    KEST_SET_ERROR(last ? kErrExists : KLIB_ERR_NOT_DIR);
                    return -1;
                }
                if (::unlinkat(dir.get(), name.c_str(), 0) != 0) {
                    set_stop(end);
                    KEST_SET_ERROR(KLIB_ERR_MKDIR_FAILED);
                    return -1;
                }
                make = true;
            }
            if (!make || ::mkdirat(dir.get(), name.c_str(), m) != 0) {
                set_stop(end);
                KEST_SET_ERROR(KLIB_ERR_MKDIR_FAILED);
                return -1;
            }
            made = true;
            next.reset(::openat(dir.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!next) {
                set_stop(end);
                KEST_SET_ERROR(KLIB_ERR_MKDIR_FAILED);
                return -1;
            }
            if (chown && ::fchown(next.get(), u, g) != 0) {
                set_stop(end);
                KEST_SET_ERROR(KLIB_ERR_MKDIR_FAILED);
                return -1;
            }
        }
        dir = std::move(next);
        pos = end + 1;
    }
    set_stop(p.size());
    return 0;
}

}  // namespace

extern "C" int KESTFSMkdirP(const char *szPath, int *pStop, int replace, int uid, int gid, int mode) noexcept {
    KEST_CHECK_PTR(szPath, -1);
    KEST_CHECK_ARG(0 != *szPath, -1);
    return KEST_GUARDED(-1, mkdir_p(szPath, pStop, replace, uid, gid, mode));
}
