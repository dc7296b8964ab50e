#include "internal.h"

namespace kest::updt {
extern bool g_boot_group_update;
}  // namespace kest::updt

extern "C" int KESTBootVerifyPatch(void) {
    if (kest::updt::g_boot_group_update) return 0;
    if (KESTBootChecksumVerify(KEST_BOOT_MOUNT_POINT) != 0) {
        ::syslog(LOG_ERR, "%s(%d): fail to copy checksum file.", "KESTBootVerifyPatch", __LINE__);
        return -1;
    }
    return 0;
}
