/*
 * Reads the md driver's sync status into RAID_REBUILD_STATUS, whose layout the asserts fix.
 */
#include <cerrno>

#include "platform/md.h"
#include "raid_internal.h"

static_assert(sizeof(RAID_REBUILD_STATUS) == 20);
static_assert(offsetof(RAID_REBUILD_STATUS, done) == 4 && offsetof(RAID_REBUILD_STATUS, total) == 12);

extern "C" int KESTRaidRebuildStatusGet(int fd, RAID_REBUILD_STATUS *pStatus) noexcept {
    KEST_CHECK_PTR(pStatus, -1);
    *pStatus = RAID_REBUILD_STATUS{};
    kest::platform::MdSyncStatus sync{};
    if (kest::platform::md_request(fd, kest::platform::kMdSyncStatus, &sync) < 0) {
        if (errno == ENODEV) {
            KEST_SET_ERROR(KLIB_ERR_NOT_AVAILABLE);
            return -1;
        }
        KEST_LOG_ERR("Failed to ioctl for sync status, errno=%m");
        KEST_SET_ERROR(kest::sdk::raid::kErrKernelCall);
        return -1;
    }
    if (sync.running == 0) return 0;
    pStatus->done = sync.done;
    pStatus->total = sync.total;
    // A running sync with done 0 is reported STARTED rather than RUNNING, and
    // KESTRaidRebuildProgressCalculate then adds only its total.
    pStatus->state = sync.done ? KEST_RAID_REBUILD_RUNNING : KEST_RAID_REBUILD_STARTED;
    return 0;
}
