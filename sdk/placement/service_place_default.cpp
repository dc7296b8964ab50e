/*
 * Places one service: a linked service keeps its recorded volume, otherwise a new volume is
 * decided. The choice is then applied with KESTServiceSet; returns 0 or -1.
 */
#include <cstdio>

#include "kestplacement.h"
#include "service_internal.h"

extern "C" int KESTServicePlaceDefault(int id) noexcept {
    KEST_SERVICE_SETTING s{};
    if (KESTServiceSettingGet(id, &s) < 0) return -1;
    // The buffer is as large as the setting's volume field, so a linked volume is copied whole.
    char volume[sizeof s.volume] = "";
    if (s.linked)
        std::snprintf(volume, sizeof volume, "%s", s.volume);
    else if (KESTServiceNewVolumeDecide(&s, volume, sizeof volume) != 1)
        return -1;
    if (KESTServiceSet(id, volume) != 0) {
        KEST_LOG_ERR("Failed to set service share %s: volume = %s", s.name, volume);
        return -1;
    }
    return 0;
}
