/*
 * Returns 1 only when partition 3 of /dev/hda starts past a fixed sector and the given sector
 * count is one of two fixed values. Any other case, including a failed lookup, returns 0.
 */
#include "steps/analysis_internal.h"
#include "kestpartition.h"

extern "C" int UPDTSysPartitionIsOldLayout(long long llSectors) noexcept {
    unsigned long long start = 0;
    int id = 0;
    if (RCPartitionConfigs(3, "/dev/hda", &start, &id) < 0) {
        KEST_LOG_ERR("RCPartitionConfigs(/dev/hda3) failed");
        return 0;
    }
    if (start <= 1333331) {
        KEST_LOG_ERR("System Partition is not resizeable. (%llu)", start);
        return 0;
    }
    return llSectors == 273042 || llSectors == 530082 ? 1 : 0;
}
