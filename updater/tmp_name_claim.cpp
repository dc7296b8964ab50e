// The fixed names root uses under the world-writable, sticky /tmp. Anyone
// may have made the name first; once it is root's own, the sticky bit keeps
// everyone else from removing or replacing it.
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "internal.h"
#include "kestshared.hpp"

namespace kest::updt {

namespace {

// Each round removes one squatter or ends; someone who plants again as fast
// as we remove wins only a failed claim, never our writes.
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
    // A second link would be someone's hard link to a file of root's.
    return S_ISREG(st.st_mode) && st.st_nlink == 1;
}

// What an open of the name says about a squatter: a link (ELOOP), another
// type (ENOTDIR, EISDIR) or a socket (ENXIO). Anything else is our failure.
bool squatted(int err) { return err == ELOOP || err == ENOTDIR || err == EISDIR || err == ENXIO; }

// Removes the name itself, never what it points to.
bool remove_name(const char *path) {
    struct stat st;
    if (::lstat(path, &st) != 0) return errno == ENOENT;
    if (!S_ISDIR(st.st_mode)) return ::unlink(path) == 0 || errno == ENOENT;
    if (::rmdir(path) == 0 || errno == ENOENT) return true;
    if (errno != ENOTEMPTY && errno != EEXIST) return false;
    // A directory with someone's files in it stays theirs.
    return shared_name_aside(path);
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
            const mode_t mode = static_cast<mode_t>(create_mode);
            if (kind == TmpKind::kFile) {
                UniqueFd made(::open(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
                if (made || errno != EEXIST) return made;
            } else if (::mkdir(path, mode) != 0 && errno != EEXIST) {
                return {};
            }
            // Made (a directory is opened and checked next round), or
            // planted again meanwhile.
            continue;
        } else if (!squatted(errno)) {
            return {};
        }
        if (!remove_name(path)) return {};
    }
    errno = EEXIST;
    return {};
}

}  // namespace kest::updt
