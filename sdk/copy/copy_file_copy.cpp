#include <fcntl.h>
#include <sys/stat.h>

#include <string>

#include "backup_archive_bit.h"
#include "copy_internal.h"
#include "kestacl.hpp"
#include "kesttree.hpp"

extern "C" int KESTCopyFileCopy(const char *szSrc, const char *szDst, const KEST_COPY_OPTIONS *pOpts) noexcept {
    // A moved source is gone: nothing left to clear.
    const bool clear = pOpts && pOpts->clearArchiveBit && !pOpts->move;
    kest::UniqueFd source;
    const mode_t old = ::umask(0);
    const int rc = kest::sdk::copy::copy_file_holding(szSrc, szDst, pOpts, -1, 1, clear ? &source : nullptr);
    ::umask(old);
    if (rc != 0 || !pOpts) return rc;
    // The bit of the file that was read, whatever has its name by now.
    if (clear && source) (void)kest::sdk::backup::clean_archive_bit(source.get());
    if (pOpts->enforceAclInherit) {
        // The file at the destination reached through no link, handed to
        // the tool by descriptor.
        const kest::UniqueFd placed = kest::tree::open_file(AT_FDCWD, szDst, O_RDONLY);
        if (!placed || !kest::sdk::copy::tool_ran(kest::acl_tool("-enforce-inherit", {placed.get()})))
            KEST_LOG_ERR("Failed to enforce ACL inheritance into [%s]", szDst);
    }
    return rc;
}
