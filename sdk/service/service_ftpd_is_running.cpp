/*
 * Answers 1 when runftpd is yes and a process named ftpd exists, 0 otherwise, and -1 when the
 * listing fails. The key is read under a shared lock on the info file, and a failing lock or
 * unlock also gives -1.
 */
#include "service_internal.h"

using namespace kest::sdk::service;

extern "C" int KESTServiceFtpdIsRunning(void) noexcept {
    if (KLIBCFileLock(kInfoLockShared, 5) != 0) return -1;
    int answer = 0;
    char value[20] = "";
    if (KLIBCFileGetKeyValue(KLIB_INFO_FILE, "runftpd", value, sizeof value, 0) > 0 && is_yes(value)) {
        pid_t pids[256];
        const int n = pids_named("ftpd", pids, 256);
        answer = n < 0 ? -1 : (n > 0 ? 1 : 0);
    }
    if (KLIBCFileUnlock(KLIB_LOCK_KESTINFO) != 0) return -1;
    return answer;
}
