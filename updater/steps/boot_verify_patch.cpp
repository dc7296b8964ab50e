/*
 * Checks the checksum list on the mounted boot partition, skipped for a group update; -1 when that
 * check fails.
 */
#include "internal.h"

namespace kest::updt {
extern bool g_boot_group_update;
}  // namespace kest::updt

extern "C" int KESTBootVerifyPatch(void) noexcept {
    if (kest::updt::g_boot_group_update) return 0;
    if (KESTBootChecksumVerify(KEST_BOOT_MOUNT_POINT) != 0) {
        KEST_LOG_FN_COLON(LOG_ERR, "KESTBootVerifyPatch", "fail to copy checksum file.");
        return -1;
    }
    return 0;
}
