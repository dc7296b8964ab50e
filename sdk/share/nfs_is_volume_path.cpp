/*
 * Returns 1 when a path begins with "/volume", 0 otherwise or for null.
 */
#include <cstring>

#include "share_internal.h"

extern "C" int KESTNFSIsVolumePath(const char *szPath) noexcept {
    return szPath && std::strncmp(szPath, "/volume", 7) == 0 ? 1 : 0;
}
