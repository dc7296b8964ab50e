/*
 * Brings an existing layer back up over a lower device and records it in the hash. The row's init
 * runs first. Then load writes the layer's device name, and the hash gets REFERENCE, SPACE and the
 * row's own key.
 */
#include "space_internal.h"

using namespace kest::sdk::space;

extern "C" int KESTVirtualSpaceImplLayerLoad(int type, SPACE_INFO *pSpace, const char *szLower, void *pConfig,
                                             KLIB_SZ_HASH **ppHash, char *szOut, int cbOut) noexcept {
    // Set before anything else, so that a failing load or hash write, which sets no error of its
    // own, leaves this code behind.
    KEST_SET_ERROR(KLIB_ERR_SYSCALL);
    // Unlike layer creation, the hash must already be allocated here.
    if (!pSpace || !szLower || !ppHash || !*ppHash) {
        KEST_LOG_ERR("Bad Parameters, space(%s), under(%s), hash(%s), hash content(%s)",
                     pSpace ? "Not NULL" : "NULL", szLower ? "Not NULL" : "NULL", ppHash ? "Not NULL" : "NULL",
                     ppHash && *ppHash ? "Not NULL" : "NULL");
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
    // A row without load fails here. On any failure, values already written to the hash are not
    // taken back.
    if (!row->load || row->load(&args, dev) < 0 || KLIBCSzHashSetValue(ppHash, "REFERENCE", pSpace->szReference) < 0 ||
        KLIBCSzHashSetValue(ppHash, "SPACE", pSpace->szPath) < 0 ||
        KLIBCSzHashSetValue(ppHash, row->szName, dev) < 0) {
        KEST_LOG_ERR("Failed to load [%s] on [%s]", row->szName, szLower);
        return -1;
    }
    if (szOut && cbOut > 0) std::snprintf(szOut, static_cast<std::size_t>(cbOut), "%s", dev);
    return 0;
}
