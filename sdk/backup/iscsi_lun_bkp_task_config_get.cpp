/*
 * Reads one task section of the LUN-backup task file into a KEST_LUNBKP_TASK_CONF. The section is
 * read into a hash while the file's lock is held, and the lock is released before any parsing.
 * Each key found is copied into its field: text is cut to fit, and numbers are converted with
 * atoi, atol or atoll. The caller's record is written only after the read has succeeded.
 */
#include <sys/file.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>

#include "backup_internal.h"
#include "kestcoreptr.hpp"

namespace {

// Names this file's lock to KLIBCFileLock and KLIBCFileUnlock; both calls must use the same value.
constexpr unsigned kLunBkpLock = 0x4000000;

// Copies a value only when the key is present, at most N-1 bytes and always terminated; e.g. a
// 30-character bkp_ip keeps 19 characters in the 20-byte szBkpIP.
template <std::size_t N>
void text(const KLIB_SZ_HASH *h, const char *key, char (&field)[N]) {
    if (const char *v = KLIBCSzHashGetValue(h, key)) {
        std::strncpy(field, v, N - 1);
        field[N - 1] = '\0';
    }
}

}  // namespace

extern "C" int KESTISCSILunBkpTaskConfigGet(const char *szTask, KEST_LUNBKP_TASK_CONF *pTask) noexcept {
    if (!szTask || !pTask) {
        KEST_LOG_ERR("bad parameter");
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    struct stat st;
    // A missing or non-regular file is not an error: the result is 0 and *pTask is untouched.
    if (::stat(KEST_LUNBKP_TASK_CONF_PATH, &st) != 0 || !S_ISREG(st.st_mode)) return 0;
    kest::HashPtr hash(KLIBCSzHashAlloc(1024));
    if (!hash) {
        KEST_LOG_ERR("out of memory");
        KEST_SET_ERROR(KLIB_ERR_OUT_OF_MEMORY);
        return -1;
    }
    // An exclusive, non-blocking request given 300 as its wait; a nonzero return fails without
    // unlocking.
    if (KLIBCFileLock(kLunBkpLock | LOCK_EX | LOCK_NB, 300) != 0) {
        KEST_LOG_ERR("lock /usr/kest/etc/lunbkp/lunbkptask.conf fail");
        return -1;
    }
    // The lock is released whether or not the read succeeded, before n is checked.
    const int n = KLIBCFileGetSection(KEST_LUNBKP_TASK_CONF_PATH, szTask, kest::inout(hash));
    (void)KLIBCFileUnlock(kLunBkpLock);
    if (n < 0) {
        KEST_LOG_ERR("Failed to get section '%s' of /usr/kest/etc/lunbkp/lunbkptask.conf, errno=0X%X", szTask,
                     static_cast<unsigned>(KLIBCErrorGet()));
        return -1;
    }
    const KLIB_SZ_HASH *h = hash.get();
    text(h, "lunname", pTask->szLunName);
    text(h, "full_path", pTask->szFullPath);
    text(h, "backup_user", pTask->szBackupUser);
    text(h, "last_bkp_time", pTask->szLastBkpTime);
    text(h, "bkp_server", pTask->szBkpServer);
    text(h, "bkp_ip", pTask->szBkpIP);
    // The password is copied, never logged.
    text(h, "server_passwd", pTask->szServerPasswd);
    // These conversions give 0 for text that is not a number and do not report overflow.
    if (const char *v = KLIBCSzHashGetValue(h, "last_bkp_result")) pTask->lastBkpResult = std::atoi(v);
    if (const char *v = KLIBCSzHashGetValue(h, "stage")) pTask->stage = std::atoi(v);
    if (const char *v = KLIBCSzHashGetValue(h, "dest_type")) pTask->destType = std::atoi(v);
    if (const char *v = KLIBCSzHashGetValue(h, "lunsize")) pTask->lunSize = std::atoll(v);
    if (const char *v = KLIBCSzHashGetValue(h, "schedule_id")) pTask->scheduleId = std::atol(v);
    // n is the section's key count from KLIBCFileGetSection.
    return n;
}
