/*
 * Decides whether an open share database handle can stay, must be reopened, or must be rebuilt
 * from smb.conf. inspect judges the database file itself: presence, owner, size, whether the
 * handle still reads that inode, and the deprecated marker. When the file looks sound, the
 * exported call then checks the handle's recorded smb.conf time and stamp. A rebuild runs as root
 * only and marks the old file deprecated before reopening, while other callers get a private copy;
 * the result is 0 when the handle stays, 1 when *ppDb was reopened or replaced, -1 on error.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "kestbdbopen.hpp"
#include "share_internal.h"

namespace {

using namespace kest::sdk::share;

enum class Need { None, Reopen, Rebuild };

Need inspect(KEST_SHARE_DB *db) {
    struct stat st {};
    // Uses lstat, not stat, so a symlink at the path is judged by itself, not by its target.
    if (::lstat(KEST_SHARE_DB_PATH, &st) != 0) {
        const int e = errno;
        KEST_LOG_ERR("stat(%s) failed, so rebuild db. (errno=%s)", KEST_SHARE_DB_PATH, std::strerror(e));
        return Need::Rebuild;
    }
    if (!root_owned_file(st)) {
        KEST_LOG_ERR("[%s] is not a file of root's alone, so rebuild db.", KEST_SHARE_DB_PATH);
        return Need::Rebuild;
    }
    if (st.st_size < kMinDbFileSize) {
        KEST_LOG_ERR("st_size(%s)=%lld, so rebuild db.", KEST_SHARE_DB_PATH, static_cast<long long>(st.st_size));
        return Need::Rebuild;
    }
    // Renamed over by another process: this handle reads the old file.
    dev_t dev = 0;
    ino_t ino = 0;
    // An identity the library cannot report is not taken as a rename; the marker check still runs.
    if (kestcore_bdb_identity(db->pDb, &dev, &ino) == 0 && (dev != st.st_dev || ino != st.st_ino))
        return Need::Reopen;
    const int deprecated = KLIBCBdbDeprecatedGet(db->pDb);
    // Without the marker the file is not one this library built.
    if (deprecated < 0) return Need::Rebuild;
    if (deprecated == 1) return Need::Reopen;
    return Need::None;
}

}  // namespace

extern "C" int KESTShareDBCheckAndRebuild(KEST_SHARE_DB **ppDb) noexcept {
    if (!ppDb || !*ppDb || !(*ppDb)->pDb) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    Need need = inspect(*ppDb);
    if (need == Need::None) {
        struct stat conf {};
        if (::stat(KEST_SHARE_SMB_CONF, &conf) != 0) {
            switch (errno) {
            case EACCES: KEST_SET_ERROR(KLIB_ERR_ACCESS_DENIED); break;
            case ENOMEM: KEST_SET_ERROR(KLIB_ERR_OUT_OF_MEMORY); break;
            case ENOENT: KEST_SET_ERROR(KLIB_ERR_NOT_AVAILABLE); break;
            default: KEST_SET_ERROR(KLIB_ERR_STAT_FAILED); break;
            }
            return -1;
        }
        const int stale = KLIBCBdbIsNeedToRebuild((*ppDb)->pDb, static_cast<int32_t>(conf.st_mtime));
        if (stale < 0) return -1;
        // The seconds alone miss a second rewrite within the same second.
        const int current = stale == 0 ? conf_stamp_current((*ppDb)->pDb, conf) : 0;
        if (current < 0) return -1;
        // Both the time and the stamp match, so the handle is kept and 0 tells the caller nothing
        // was reopened.
        if (current == 1) return 0;
        need = Need::Rebuild;
    }
    if (need == Need::Rebuild) {
        // A caller that may not replace the shared file reads smb.conf
        // itself, for this use alone.
        if (::geteuid() != 0) return open_private(ppDb) < 0 ? -1 : 1;
        if (KESTShareDBRebuild() != 0) return -1;
        KLIBCBdbDeprecatedSet((*ppDb)->pDb, 1);
    }
    if (KESTShareDBOpenFile(ppDb, KEST_SHARE_DB_PATH) < 0) {
        KEST_SET_ERROR(KLIB_ERR_OPEN_FAILED);
        return -1;
    }
    return 1;
}
