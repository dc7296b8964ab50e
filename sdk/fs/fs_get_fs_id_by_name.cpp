/*
 * Returns the kFsNames index matching the name, so vfat gives 1; a null or unknown name is logged
 * and gives -1.
 */
#include <cstring>

#include "fs_internal.h"

extern "C" int KESTFSGetFSIdByName(const char *szName) noexcept {
    for (int id = 0; szName && id < KEST_FS_TYPE_COUNT; ++id) {
        if (std::strcmp(szName, kest::sdk::fs::kFsNames[id]) == 0) return id;
    }
    KEST_LOG_ERR("%s is not valid file system name.", szName ? szName : "(null)");
    return -1;
}
