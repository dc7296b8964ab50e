#include <dirent.h>
#include <fcntl.h>

#include <cerrno>
#include <cstring>

#include "kestfd.hpp"
#include "service_internal.h"

extern "C" int KESTServiceDirIsEmpty(const char *szPath) noexcept {
    if (!szPath || !*szPath) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return 0;
    }
    kest::UniqueDir dir(::opendir(szPath));
    if (!dir) {
        KEST_SET_ERROR(errno == ENOTDIR || errno == ENOENT ? KLIB_ERR_NOT_DIR : KEST_SERVICE_ERR_LINK);
        return 0;
    }
    errno = 0;
    while (const dirent *e = ::readdir(dir.get()))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) return 0;
    return errno == 0 ? 1 : 0;
}
