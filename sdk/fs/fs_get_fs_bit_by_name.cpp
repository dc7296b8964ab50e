/*
 * Maps a file-system name to a one-bit mask by its kFsNames index: ext3 at index 2 gives 4, and a
 * null or unknown name gives 0.
 */
#include <cstring>

#include "fs_internal.h"

extern "C" int KESTFSGetFSBitByName(const char *szName) noexcept {
    for (int id = 0; szName && id < KEST_FS_TYPE_COUNT; ++id) {
        if (std::strcmp(szName, kest::sdk::fs::kFsNames[id]) == 0) return 1 << id;
    }
    return 0;
}
