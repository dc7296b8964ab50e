/*
 * Maps a path to its mounted device, then reads that device's ext type.
 */
#include "fs_internal.h"

extern "C" int KESTFSGetExtType(const char *szPath) noexcept {
    char dev[64] = {};
    if (KESTFSVolPathToDevPath(szPath, dev, sizeof dev) != 0) return -1;
    return KESTFSGetExtTypeByDev(dev);
}
