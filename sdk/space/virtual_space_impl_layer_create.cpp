#include "space_internal.h"

using namespace kest::sdk::space;

extern "C" int KESTVirtualSpaceImplLayerCreate(int type, const char *szLower, SPACE_INFO *pSpace, void *pConfig,
                                               KLIB_SZ_HASH **ppHash, char *szOut, int cbOut) noexcept {
    if (!szLower || !pSpace || !ppHash) {
        KEST_LOG_ERR("Bad Parameters");
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    const VSPACE_IMPLEMENT *row = KESTVirtualSpaceImplFind(type);
    if (!row) {
        KEST_SET_ERROR(KLIB_ERR_NO_SUCH_LAYER);
        return -1;
    }
    // The layer's module init: its once-per-boot preparation (the
    // snapshot-origin leftovers of the last boot) before its first target.
    if (row->init && row->init(pSpace->type) < 0) {
        KEST_SET_ERROR(KLIB_ERR_SYSCALL);
        return -1;
    }
    char dev[KEST_VSPACE_DEVICE_SIZE] = {};
    const VSPACE_OP_ARGS args{szLower, pSpace, pConfig};
    const int r = row->create ? row->create(&args, dev) : KEST_VSPACE_NOT_APPLICABLE;
    if (r < 0) {
        KEST_LOG_ERR("Failed to create layer on device [%s] of space [%s], ret=%d", szLower, pSpace->szPath, r);
        KEST_SET_ERROR(KLIB_ERR_SYSCALL);
        return -1;
    }
    // A layer that made no device (nothing configured) is not recorded.
    if (dev[0] && (KLIBCSzHashSetValue(ppHash, "REFERENCE", pSpace->szReference) < 0 ||
                   KLIBCSzHashSetValue(ppHash, "SPACE", pSpace->szPath) < 0 ||
                   KLIBCSzHashSetValue(ppHash, row->szName, dev) < 0)) {
        // Unrecorded, the layer would be lost to every later change.
        const VSPACE_OP_ARGS undo{dev, pSpace, pConfig};
        if (row->del) row->del(&undo);
        KLIBCSzHashRemoveKey(*ppHash, row->szName);
        KEST_SET_ERROR(KLIB_ERR_SYSCALL);
        return -1;
    }
    if (szOut && cbOut > 0) std::snprintf(szOut, static_cast<std::size_t>(cbOut), "%s", dev);
    return 0;
}
