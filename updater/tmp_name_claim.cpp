// The fixed names root uses under the world-writable, sticky /tmp. Anyone
// may have made the name first; once it is root's own, the sticky bit keeps
// everyone else from removing or replacing it.
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "internal.h"
#include "kestshared.hpp"

namespace kest::updt {

namespace {

// Rounds of a name that is only removed: someone who plants again as fast
// as we remove wins only a failed removal, never our writes.
constexpr int kRounds = 4;

int open_flags(TmpKind kind) {
    // O_NONBLOCK: a FIFO at the name must not hold the open (a regular
    // file's reads and writes ignore it).
    const int access = kind == TmpKind::kDirectory ? O_RDONLY | O_DIRECTORY : O_RDWR | O_NOCTTY;
    return access | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
}

bool fits(const struct stat &st, TmpKind kind) {
    if (st.st_uid != ::geteuid()) return false;
    if (kind == TmpKind::kDirectory) return S_ISDIR(st.st_mode);
    // A second link would be someone's hard link to a file of root's; one
    // that others may write (an older run's under a umask of 0) is theirs
    // to fill.
    return S_ISREG(st.st_mode) && st.st_nlink == 1 && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// What an open of the name says about a squatter: a link (ELOOP), another
// type (ENOTDIR, EISDIR) or a socket (ENXIO). Anything else is our failure.
bool squatted(int err) { return err == ELOOP || err == ENOTDIR || err == EISDIR || err == ENXIO; }

// Removes the name itself, never what it points to; a directory with
// someone's files in it is renamed aside when aside, else left.
bool remove_name(const char *path, bool aside = true) {
    struct stat st;
    if (::lstat(path, &st) != 0) return errno == ENOENT;
    if (!S_ISDIR(st.st_mode)) return ::unlink(path) == 0 || errno == ENOENT;
    if (::rmdir(path) == 0 || errno == ENOENT) return true;
    if (errno != ENOTEMPTY && errno != EEXIST) return false;
    // A directory with someone's files in it stays theirs.
    return !aside || shared_name_aside(path);
}

// Root's own object, whole at a fresh "<path>.XXXXXX" before it takes the
// name in one exchange: no moment leaves the name free for a re-planter.
// What was there is removed without being followed (a directory with
// files in it stays, parked under the fresh name).
UniqueFd take_fresh(const char *path, TmpKind kind, mode_t mode) {
    std::string fresh = std::string(path) + ".XXXXXX";
    UniqueFd fd;
    if (kind == TmpKind::kFile) {
        fd.reset(::mkostemp(fresh.data(), O_CLOEXEC));
        if (!fd) return {};
        if (::fchmod(fd.get(), mode) != 0) {
            ::unlink(fresh.c_str());
            return {};
        }
    } else {
        if (!::mkdtemp(fresh.data())) return {};
        if (::chmod(fresh.c_str(), mode) == 0) fd.reset(::open(fresh.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!fd) {
            ::rmdir(fresh.c_str());
            return {};
        }
    }
    std::string displaced;
    if (!shared_name_exchange(fresh.c_str(), path, &displaced)) {
        const int err = errno;
        if (kind == TmpKind::kFile)
            ::unlink(fresh.c_str());
        else
            ::rmdir(fresh.c_str());
        errno = err;
        return {};
    }
    if (!displaced.empty()) remove_name(displaced.c_str(), false);
    return fd;
}

}  // namespace

UniqueFd tmp_name_claim(const char *path, TmpKind kind, int create_mode) {
    for (int round = 0; round < kRounds; ++round) {
        UniqueFd fd(::open(path, open_flags(kind)));
        if (fd) {
            struct stat st;
            if (::fstat(fd.get(), &st) != 0) return {};
            if (fits(st, kind)) return fd;
            fd.reset();
        } else if (errno == ENOENT) {
            if (create_mode < 0) return {};
        } else if (!squatted(errno)) {
            return {};
        }
        if (create_mode >= 0) {
            // A file gets its mode whatever the umask, so nobody else can
            // write it; a directory the mode less the umask, as mkdir would.
            if (kind == TmpKind::kFile) return take_fresh(path, kind, static_cast<mode_t>(create_mode));
            const mode_t mask = ::umask(0);
            ::umask(mask);
            return take_fresh(path, kind, static_cast<mode_t>(create_mode) & ~mask);
        }
        // Only removed, never made.
        if (!remove_name(path)) return {};
    }
    errno = EEXIST;
    return {};
}

}  // namespace kest::updt
