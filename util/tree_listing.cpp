/*
 * Reads a directory from an open descriptor as names with file types. Listing reads entries from
 * its own duplicate of the descriptor through next and keeps the first error it meets; list drains
 * a Listing into a vector and returns that error through errno.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "kesttree.hpp"

namespace kest::tree {

Listing::Listing(int fd) {
    // The duplicate shares its read offset with the caller's descriptor, so the stream is rewound
    // to begin at the first entry.
    const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0) {
        err_ = errno;
        return;
    }
    dir_.reset(::fdopendir(own));
    if (!dir_) {
        err_ = errno;
        ::close(own);
        return;
    }
    ::rewinddir(dir_.get());
}

int Listing::fd() const { return dir_ ? ::dirfd(dir_.get()) : -1; }

bool Listing::next(Entry &e) {
    if (!dir_ || err_) return false;
    for (;;) {
        // Cleared so that a null from readdir with errno still zero means the end of the
        // directory, not a failure.
        errno = 0;
        const struct dirent *d = ::readdir(dir_.get());
        if (!d) {
            err_ = errno;
            return false;
        }
        if (d->d_name[0] == '.' && (d->d_name[1] == '\0' || (d->d_name[1] == '.' && d->d_name[2] == '\0'))) continue;
        e.name.assign(d->d_name);
        e.type = d->d_type;
        if (e.type == DT_UNKNOWN) {
            struct stat st;
            if (::fstatat(::dirfd(dir_.get()), d->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0)
                e.type = static_cast<unsigned char>(IFTODT(st.st_mode));
        }
        return true;
    }
}

bool list(int fd, std::vector<Entry> &out) {
    out.clear();
    Listing l(fd);
    Entry e;
    while (l.next(e)) out.push_back(e);
    if (l.error()) {
        errno = l.error();
        return false;
    }
    return true;
}

}  // namespace kest::tree
