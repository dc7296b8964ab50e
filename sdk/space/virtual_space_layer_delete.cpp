/*
 * Removes one space's entry from the layer file under an exclusive lock, or removes the whole file
 * when no UUID is given or the path is not root's own, then archives on request. An absent file is
 * success without locking, and the state is checked again once the lock is held.
 */
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "space_internal.h"

using namespace kest::sdk::space;

extern "C" int KESTVirtualSpaceLayerDelete(const char *szUUID, int archive) noexcept {
    if (tmp_file_state(kLayerFile) == TmpFile::kAbsent) return 0;
    FILE *lock = nullptr;
    if (KESTVirtualSpaceLayerLock(LOCK_EX, &lock) != 0) {
        KEST_SET_ERROR(KLIB_ERR_LOCK_FAILED);
        return -1;
    }
    int rc = 0;
    const TmpFile state = tmp_file_state(kLayerFile);
    if (!szUUID || state == TmpFile::kImpostor) {
        // Someone's directory there holds no layer of root's.
        if (::unlink(kLayerFile) != 0 && errno != ENOENT && (errno != EISDIR || state != TmpFile::kImpostor)) rc = -1;
    }
    if (szUUID && state == TmpFile::kTrusted) {
        const int r = KLIBCFileRemoveKey(kLayerFile, szUUID);
        if (r < 0) {
            KEST_LOG_ERR("failed to remove key (%s) of %s. ret = %d " KEST_ERR_FMT, szUUID, kLayerFile, r,
                         KEST_ERR_ARGS);
            rc = -1;
        }
    }
    KESTVirtualSpaceLayerUnlock(&lock);
    if (rc != 0) return -1;
    if (archive && KESTVirtualSpaceLayerArchive() != 0) {
        KEST_SET_ERROR(KLIB_ERR_COPY_FAILED);
        return -1;
    }
    return 0;
}
