/*
 * Returns 1 only for an absolute path naming a directory, links followed; otherwise it sets an
 * invalid-argument error and returns 0.
 */
#include <sys/stat.h>

#include "internal.h"

extern "C" int KLIBCFileCheckDir(const char *szDirPath) noexcept {
    struct stat st;
    if (szDirPath && szDirPath[0] == '/' && ::stat(szDirPath, &st) == 0 && S_ISDIR(st.st_mode)) return 1;
    KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
    KEST_LOG_ERR("Parameters error. " KEST_ERR_FMT, KEST_ERR_ARGS);
    return 0;
}
