/*
 * Stores or removes one space's entry in the layer file under the layer lock, then refreshes the
 * archive copy. The entry is rendered to text first. A hash that names SPACE and REFERENCE but no
 * layer device asks for the uuid's key to be removed. Any other hash is stored as the uuid's
 * quoted value. An empty hash succeeds without touching the file.
 */
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "kestguard.hpp"
#include "kestmem.hpp"
#include "space_internal.h"

using namespace kest::sdk::space;

namespace {

// True as soon as any known layer name has a non-empty value.
bool has_layer(const KLIB_SZ_HASH *hash) {
    for (const LayerName &l : kLayerNames)
        if (!hash_value(hash, l.name).empty()) return true;
    return false;
}

int set(const char *uuid, const KLIB_SZ_HASH *hash) {
    if (!uuid || !hash) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    if (hash->nItems == 0) return 0;
    std::unique_ptr<char, kest::core::MemFree> text(KESTVirtualSpaceLayerEntryToStr(hash));
    if (!text) return -1;
    const bool remove = KLIBCSzHashGetValue(hash, "SPACE") && KLIBCSzHashGetValue(hash, "REFERENCE") && !has_layer(hash);
    FILE *lock = nullptr;
    if (KESTVirtualSpaceLayerLock(LOCK_EX, &lock) != 0) {
        KEST_SET_ERROR(KLIB_ERR_LOCK_FAILED);
        return -1;
    }
    int rc = 0;
    const TmpFile state = tmp_file_state(kLayerFile);
    // What someone else planted is not carried into the new file; a
    // directory stays until the edit publishes the new file over it.
    if (state == TmpFile::kImpostor && ::unlink(kLayerFile) != 0 && errno != EISDIR) rc = -1;
    if (rc == 0 && remove) {
        // Only a trusted file is edited for removal. With no file, or with an impostor just
        // unlinked, there is no key to drop and rc stays 0.
        if (state == TmpFile::kTrusted) {
            const int r = KLIBCFileRemoveKey(kLayerFile, uuid);
            // A return of 0 with NOT_FOUND means the key was already absent, which counts as
            // removed; 0 with any other code is a failure.
            if (r < 0 || (r == 0 && KLIBCErrorGet() != KLIB_ERR_NOT_FOUND)) {
                KEST_LOG_ERR("failed to remove key (%s) of %s. ret = %d " KEST_ERR_FMT, uuid, kLayerFile, r,
                             KEST_ERR_ARGS);
                rc = -1;
            }
        }
    } else if (rc == 0 && KLIBCFileSetKeyValue(kLayerFile, uuid, text.get(), KLIB_FILE_FMT_QUOTED) < 0) {
        KEST_LOG_ERR("failed to set key value (%s/%s) into %s. " KEST_ERR_FMT, uuid, text.get(), kLayerFile,
                     KEST_ERR_ARGS);
        rc = -1;
    }
    // The lock is dropped before the archive copy is made, and a failed edit returns before
    // archiving.
    KESTVirtualSpaceLayerUnlock(&lock);
    if (rc != 0) return -1;
    if (KESTVirtualSpaceLayerArchive() != 0) {
        KEST_SET_ERROR(KLIB_ERR_COPY_FAILED);
        KEST_LOG_ERR("failed to archive layer file for space[%s]. " KEST_ERR_FMT, uuid, KEST_ERR_ARGS);
        return -1;
    }
    return 0;
}

}  // namespace

extern "C" int KESTVirtualSpaceLayerSet(const char *szUUID, const KLIB_SZ_HASH *pHash) noexcept {
    return KEST_GUARDED(-1, set(szUUID, pHash));
}
