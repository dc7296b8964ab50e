#include <fcntl.h>

#include <cerrno>

#include "kestfd.hpp"
#include "kesttree.hpp"
#include "service_internal.h"

extern "C" int KESTServiceDirIsEmpty(const char *szPath) noexcept {
    if (!szPath || !*szPath) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return 0;
    }
    // A share's folder is a tree others write: a link there would have
    // root answer about a folder of its own.
    const kest::UniqueFd dir = kest::tree::open_dir(AT_FDCWD, szPath);
    if (!dir) {
        KEST_SET_ERROR(errno == ENOTDIR || errno == ENOENT || errno == ELOOP ? KLIB_ERR_NOT_DIR : KEST_SERVICE_ERR_LINK);
        return 0;
    }
    kest::tree::Listing listing(dir.get());
    kest::tree::Entry e;
    if (listing.next(e)) return 0;
    if (listing.error() != 0) {
        KEST_SET_ERROR(KEST_SERVICE_ERR_LINK);
        return 0;
    }
    return 1;
}
