/*
 * Fills a space's mount path and snapshot origin from its entry in the layer file, leaving both
 * empty when the file is not root's own or holds no entry for the space.
 */
#include "space_internal.h"

using namespace kest::sdk::space;

namespace kest::sdk::space {

int virtual_space_info_check(SPACE_INFO *pSpace, bool layer_file) {
    if (!pSpace) return 0;
    pSpace->szMountPath[0] = '\0';
    pSpace->szSnapshotOrigin[0] = '\0';
    // No layer file, no layers: every enumeration passes here.
    if (!layer_file) return 0;
    KLIB_SZ_HASH *hash = KLIBCSzHashAlloc(1024);
    if (!hash) {
        KEST_SET_ERROR(KLIB_ERR_OUT_OF_MEMORY);
        KEST_LOG_ERR("Failed to alloc list, " KEST_ERR_FMT, KEST_ERR_ARGS);
        return -1;
    }
    const VSPACE_LAYER_CRITERIA by_space{nullptr, pSpace->szPath};
    const int r = KESTVirtualSpaceLayerGet(kLayerFile, &by_space, &hash, nullptr);
    int rc = 0;
    // Only a failed lookup other than not-found is an error; a space with no entry keeps its
    // cleared fields and gets 0.
    if (r == 0)
        layer_path_fill(hash, pSpace);
    else if (KLIBCErrorGet() != KLIB_ERR_NOT_FOUND)
        rc = -1;
    KLIBCSzHashFree(hash);
    return rc;
}

}  // namespace kest::sdk::space

extern "C" int KESTVirtualSpaceInfoCheck(SPACE_INFO *pSpace) noexcept {
    // The layer file counts only when tmp_file_state finds it root's own; when it is absent or an
    // impostor, the lookup is skipped.
    return virtual_space_info_check(pSpace, pSpace && tmp_file_state(kLayerFile) == TmpFile::kTrusted);
}
