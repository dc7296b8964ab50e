#include <sys/stat.h>

#include "copy_internal.h"
#include "kestbackup.h"

extern "C" int KESTCopyFileCopy(const char *szSrc, const char *szDst, const KEST_COPY_OPTIONS *pOpts) noexcept {
    const mode_t old = ::umask(0);
    const int rc = KESTCopyFileCopyInternal(szSrc, szDst, pOpts, -1, 1);
    ::umask(old);
    if (rc != 0 || !pOpts) return rc;
    // A moved source is gone: nothing left to clear.
    if (pOpts->clearArchiveBit && !pOpts->move) (void)KESTBackupCleanFileArchiveBit(szSrc);
    if (pOpts->enforceAclInherit &&
        KLIBCProcExec(kest::sdk::copy::kAclTool, "-enforce-inherit", szDst, nullptr, nullptr) < 0)
        KEST_LOG_ERR("Failed to enforce ACL inheritance into [%s]", szDst);
    return rc;
}
