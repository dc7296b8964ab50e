/*
 * Returns 1 only when the path, links followed, names a regular file.
 */
#include <sys/stat.h>

#include "internal.h"

extern "C" int KLIBCFileExist(const char *szFilePath) noexcept {
    struct stat st;
    return szFilePath && ::stat(szFilePath, &st) == 0 && S_ISREG(st.st_mode) ? 1 : 0;
}
