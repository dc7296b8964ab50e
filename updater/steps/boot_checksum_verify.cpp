#include "internal.h"

extern "C" int KESTBootChecksumVerify(const char *szDir) noexcept {
    if (!szDir || !*szDir) return UPDT_BOOT_ERR_NO_DIR;
    // The list on the boot partition has no totals line.
    return KESTCksumListVerify(szDir, 0);
}
