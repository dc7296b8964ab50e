/*
 * Probes the device superblock; any type other than ext3 or ext4 yields -1.
 */
#include "fs_internal.h"

extern "C" int KESTFSGetExtTypeByDev(const char *szDevPath) noexcept {
    const int type = KESTFSSuperblockTypeGet(szDevPath);
    return type == KEST_FS_EXT3 || type == KEST_FS_EXT4 ? type : -1;
}
