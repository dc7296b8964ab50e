/*
 * Reads the first line of an md array's sysfs sync_action file and turns it into the index of a
 * known action, from idle 0 to recover 6. The public call runs under KEST_GUARDED.
 */
#include <cstdio>
#include <string_view>

#include "kestguard.hpp"
#include "raid_internal.h"

using namespace kest::sdk::raid;

namespace {

int sync_action_get(int mdNum, int *pAction) {
    KEST_CHECK_PTR(pAction, -1);
    char path[128];
    std::snprintf(path, sizeof path, "/sys/block/md%d/md/sync_action", mdNum);
    LineRead r = first_line(path, 63);
    if (!r.opened) {
        KEST_LOG_ERR("open \"%s\" failed", path);
        KEST_SET_ERROR(KLIB_ERR_OPEN_FAILED);
        return -1;
    }
    if (!r.read) {
        KEST_LOG_ERR("failed to get line from \"%s\"", path);
        KEST_SET_ERROR(KLIB_ERR_READ_FAILED);
        return -1;
    }
    // The final character is removed before matching, so "resync\n" compares as "resync".
    if (!r.line.empty()) r.line.pop_back();
    static constexpr std::string_view names[] = {"idle", "frozen", "reshape", "resync", "check", "repair", "recover"};
    *pAction = -1;
    for (int i = 0; i < 7; ++i) {
        // Matching is by prefix, and the first name starting with the text wins: "resync" gives 3
        // and an empty line gives 0. An unknown word leaves -1 and still returns 0.
        if (names[i].starts_with(r.line)) {
            *pAction = i;
            break;
        }
    }
    return 0;
}

}  // namespace

extern "C" int KESTRaidSyncActionGet(int mdNum, int *pAction) noexcept {
    return KEST_GUARDED(-1, sync_action_get(mdNum, pAction));
}
