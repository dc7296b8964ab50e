/*
 * Reports 1 when kestinfo's runftpd value is "yes" in any case, and 0 when it is not, is absent,
 * cannot be read, or the lock is busy.
 */
#include "servicectl_internal.h"

using namespace kest::sdk::service;

extern "C" int KESTServiceFtpdIsEnabled(void) noexcept {
    if (KLIBCFileLock(kInfoLockShared, 10) != 0) return 0;
    char value[20] = "";
    const int rc = KLIBCFileGetKeyValue(KLIB_INFO_FILE, "runftpd", value, sizeof value, 0);
    KLIBCFileUnlock(KLIB_LOCK_KESTINFO);
    return rc > 0 && is_yes(value) ? 1 : 0;
}
