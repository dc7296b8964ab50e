/*
 * Tells whether the new volume has less free space than the folder on the old volume holds. The
 * source path is built as old[/sub]/folder. A source that is not a real directory needs 0 bytes,
 * so any mounted volume then has enough room. The result is 1 when room is short, 0 when there is
 * enough, and -1 when the new volume cannot be measured.
 */
#include <string>

#include "kestfs.h"
#include "kestplacement.h"
#include "service_setting_internal.h"

namespace {

int check_size(const char *folder, const char *sub, const char *oldVol, const char *newVol) {
    std::string source = oldVol;
    if (sub) source += std::string("/") + sub;
    source += std::string("/") + folder;
    const uint64_t need = kest::sdk::service::is_real_dir(source.c_str()) ? KESTFSGetFullDirSize(source.c_str()) : 0;
    FS_INFO *info = nullptr;
    const int measured = FSInfoGet(newVol, &info);
    if (measured != 1 || !info) {
        FSInfoFree(info);
        // Not a mount point: the look-up itself found nothing to complain of.
        if (measured == 0) KEST_SET_ERROR(KLIB_ERR_NO_FS_STATS);
        return -1;
    }
    const uint64_t avail = info->ullAvail;
    FSInfoFree(info);
    // Free space exactly equal to the need counts as enough.
    return avail < need ? 1 : 0;
}

}  // namespace

extern "C" int CheckTargetFolderSize(const char *szFolder, const char *szSubFolder, const char *szOldVolume,
                                     const char *szNewVolume) noexcept {
    if (!szFolder || !szOldVolume || !szNewVolume) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    return KEST_GUARDED(-1, check_size(szFolder, szSubFolder, szOldVolume, szNewVolume));
}
