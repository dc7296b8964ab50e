#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "domain_internal.h"
#include "kestfd.hpp"
#include "kesttree.hpp"
#include "kestshared.hpp"

extern "C" int KESTWinValidShareCacheRemove(void) noexcept {
    // /tmp is everyone's: the directory is opened without following a link,
    // and only regular files in it are removed, by name relative to it.
    // The cache is the web server's, so any owner will do: nothing in it is read.
    kest::UniqueFd dir_fd(kest::shared_dir_open(KEST_WEBFM_CACHE_DIR, false));
    if (!dir_fd) {
        KEST_SET_ERROR(KLIB_ERR_OPEN_FAILED);
        return -1;
    }
    const int fd = dir_fd.get();
    kest::tree::Listing list(fd);
    if (list.error()) {
        KEST_SET_ERROR(KLIB_ERR_OPEN_FAILED);
        return -1;
    }
    kest::tree::Entry e;
    while (list.next(e)) {
        if (e.name.find("webfm.domain.validshare") == std::string::npos) continue;
        struct stat st;
        if (::fstatat(fd, e.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
        ::unlinkat(fd, e.name.c_str(), 0);
    }
    return 0;
}
