/*
 * Writes 0 to the writebio attribute of every RAID5 or RAID6 md array in the space holding a
 * share's volume, one shell command per array. Does nothing where USB volumes are supported. Once
 * it is enumerated, the space list is freed on every return. Returns 0, or -1 when the volume,
 * space or a write fails.
 */
#include <cstdio>

#include "kestrun.hpp"
#include "kestshareops.h"
#include "kestspace.h"
#include "share_change_internal.h"
#include "share_internal.h"

extern "C" int ShareWriteBioDisable(const char *szSharePath) noexcept {
    KEST_CHECK_PTR(szSharePath, -1);
    if (KLIBCConfSupportCheck("support_usb_volume") == 1) return 0;
    char vol[64];
    if (KESTShareVolPathGet(szSharePath, vol, sizeof vol) != 0) {
        KEST_LOG_ERR("can't get volume path of share:[%s] ", szSharePath);
        return -1;
    }
    SPACE_FILTER filter{};
    filter.szReference = vol;
    SPACE_INFO *spaces = nullptr;
    if (KESTSpaceInfoEnum(&filter, &spaces) <= 0 || !spaces) {
        KEST_LOG_ERR("Failed to get space info of path[%s]", vol);
        KESTSpaceInfoFree(spaces);
        return -1;
    }
    int rc = 0;
    // The first failed write stops both loops, so the arrays after it keep their setting.
    for (SPACE_INFO *s = spaces; s && rc == 0; s = s->next) {
        for (RAID_LIST *r = s->pRaids; r && rc == 0; r = r->next) {
            // Arrays with no info, and arrays of any other level, are skipped.
            if (!r->info || !(r->info->level & (KEST_RAID_LEVEL_RAID5 | KEST_RAID_LEVEL_RAID6))) continue;
            char line[96];
            std::snprintf(line, sizeof line, "/bin/echo 0 > /sys/block/md%d/md/writebio", r->info->mdNum);
            if (!kest::run(kest::Shell{line}).ok(kest::Policy::AnyNonZeroFails)) {
                KEST_LOG_ERR("Failed to modify [%s]", line);
                rc = -1;
            }
        }
    }
    KESTSpaceInfoFree(spaces);
    return rc;
}
