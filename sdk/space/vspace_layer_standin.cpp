// Stand-in for the layer file's two look-ups until the virtual-space layer
// module exists: it answers as that module does when the layer file is
// missing. Nothing here reports success for a device it does not know.
#include "space_internal.h"

namespace kest::sdk::space {

int vspace_layer_standin_space_path_get(const char *device, char *out, int size) {
    if (!device || !out || size <= 0) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    KEST_SET_ERROR(KLIB_ERR_NOT_AVAILABLE);
    return -1;
}

int vspace_layer_standin_info_check(SPACE_INFO *info) {
    if (!info) return 0;
    info->szMountPath[0] = '\0';
    info->szSnapshotOrigin[0] = '\0';
    return 0;
}

}  // namespace kest::sdk::space
