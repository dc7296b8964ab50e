#include <cstdio>

#include "internal.h"

extern "C" int KLIBCFileRename(const char *szOldPath, const char *szNewPath) noexcept {
    return ::rename(szOldPath, szNewPath);
}
