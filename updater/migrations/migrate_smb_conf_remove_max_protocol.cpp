/*
 * Deletes "max protocol" from the [global] section of one smb.conf-style file, all under the SMB
 * lock. It reads the section into a hash, drops the key and writes the section back. A file
 * without the key is left untouched and gives 0.
 */
#include <sys/file.h>

#include "kestcoreptr.hpp"
#include "migrations/migrate_internal.h"

namespace {

int remove_max_protocol(const char *szFile) {
    static const char kSection[] = "global";
    static const char kKey[] = "max protocol";
    kest::HashPtr hash(KLIBCSzHashAlloc(1024));
    if (!hash) {
        KEST_LOG_ERR("Failed to alloc hash, (%m)" KEST_ERR_FMT, KEST_ERR_ARGS);
        return -1;
    }
    // A missing or empty global section (a result of 0 or less) is an error, not a skip.
    if (KLIBCFileGetSection(szFile, kSection, kest::inout(hash)) <= 0) {
        KEST_LOG_ERR("KLIBCFileGetSection(%s, %s) fail (%m)" KEST_ERR_FMT, szFile, kSection, KEST_ERR_ARGS);
        return -1;
    }
    // Without the key nothing is written.
    if (!KLIBCSzHashGetValue(hash.get(), kKey)) return 0;
    if (!KLIBCSzHashRemoveKey(hash.get(), kKey)) {
        KEST_LOG_ERR("Fail to KLIBCSzHashRemoveKey(%s) for [%s = %s]" KEST_ERR_FMT, kKey, "smb2", szFile,
                     KEST_ERR_ARGS);
        return -1;
    }
    // The whole section is rewritten from the hash as tab-indented, unquoted key=value lines under
    // the same heading, and only a result of 1 counts as success.
    if (KLIBCFileSetSection(szFile, kSection, kSection, hash.get(), "\t%s=%s\n") != 1) {
        KEST_LOG_ERR("KLIBCFileSetSection(%s, %s) fail" KEST_ERR_FMT, szFile, kSection, KEST_ERR_ARGS);
        return -1;
    }
    return 0;
}

}  // namespace

extern "C" int MigrateSmbConfRemoveMaxProtocol(const char *szFile) noexcept {
    // Under the exclusive share lock every writer of smb.conf holds: a share
    // change's dump is never written over, nor refused for this write.
    if (KLIBCFileLock(KLIB_LOCK_SMB | LOCK_EX | LOCK_NB, 5) != 0) {
        KEST_LOG_ERR("Failed to lock smb.conf" KEST_ERR_FMT, KEST_ERR_ARGS);
        return -1;
    }
    const int rc = remove_max_protocol(szFile);
    // The unlock result is ignored; rc comes from the edit alone.
    KLIBCFileUnlock(KLIB_LOCK_SMB);
    return rc;
}
