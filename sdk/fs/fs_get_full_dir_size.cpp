#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <set>
#include <utility>

#include "fs_internal.h"
#include "kestguard.hpp"
#include "kesttree.hpp"

namespace {

using Seen = std::set<std::pair<dev_t, ino_t>>;

// By descriptor, without changing the process's directory; a directory
// reached again through a link is counted once, so a link back into the
// tree ends.
uint64_t dir_size(int fd, Seen &seen) {
    std::vector<kest::tree::Entry> entries;
    if (!kest::tree::list(fd, entries)) return 0;
    uint64_t total = 0;
    for (const kest::tree::Entry &e : entries) {
        if (e.name[0] == '.') continue;
        struct stat st;
        if (::fstatat(fd, e.name.c_str(), &st, 0) != 0) continue;
        if (S_ISREG(st.st_mode)) {
            total += static_cast<uint64_t>(st.st_size);
        } else if (S_ISDIR(st.st_mode) && seen.emplace(st.st_dev, st.st_ino).second) {
            kest::UniqueFd sub(::openat(fd, e.name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            if (sub) total += dir_size(sub.get(), seen);
        }
    }
    return total;
}

uint64_t full_size(const char *path) {
    kest::UniqueFd fd(::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat st;
    if (!fd || ::fstat(fd.get(), &st) != 0) {
        KEST_SET_ERROR(KLIB_ERR_BAD_PATH);
        return 0;
    }
    Seen seen{{st.st_dev, st.st_ino}};
    return dir_size(fd.get(), seen);
}

}  // namespace

extern "C" uint64_t KESTFSGetFullDirSize(const char *szDir) noexcept {
    if (!szDir || !*szDir) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return 0;
    }
    return KEST_GUARDED(uint64_t{0}, full_size(szDir));
}
