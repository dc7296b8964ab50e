/*
 * Answers 1 if the action may proceed on pSpace and 0 if not, leaving the reason in the error
 * state. It returns -1 only for a null space. *pInvolved reports whether existing layers take
 * part.
 */
#include "space_internal.h"

using namespace kest::sdk::space;

extern "C" int KESTVirtualSpaceCanDo(SPACE_INFO *pSpace, int action, int type, int *pInvolved) noexcept {
    if (!pSpace) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    // With type 0 or ALL, the layer's own support and permission checks are skipped.
    if (type != 0 && type != KEST_VSPACE_ALL) {
        const VSPACE_IMPLEMENT *row = KESTVirtualSpaceImplFind(type);
        if (!row) {
            KEST_SET_ERROR(KLIB_ERR_NO_SUCH_LAYER);
            return 0;
        }
        LayerConfigs configs(row, pSpace);
        if (!row->isSupport || !row->isSupport()) {
            KEST_SET_ERROR(KLIB_ERR_NOT_SUPPORTED);
            return 0;
        }
        // The last field is 1 only for action 0.
        const VSPACE_CAN_DO_ARGS args{pSpace->type, configs.mine, action, action == 0 ? 1 : 0};
        if (!row->canDo || !row->canDo(&args)) {
            KEST_SET_ERROR(KLIB_ERR_ACCESS_DENIED);
            return 0;
        }
    }
    int mask = 0;
    if (KESTVirtualSpaceLayerNumGet(pSpace, &mask) != 0) {
        KEST_SET_ERROR(KLIB_ERR_SYSCALL);
        return 0;
    }
    if (action < 0 || action > 12) {
        KEST_LOG_ERR("bad action (%d) [%s]", action, pSpace->szPath);
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return 0;
    }
    const bool layers = mask != 0;
    // For example, mask 0x6 with type 0x2 is present. With type 0, present is always false.
    const bool present = (mask & type) != 0;
    int allowed = 1;
    int involved = 0;
    switch (action) {
    // These actions are refused when a layer of this type already exists. Action 12 falls through
    // to the default, allowed and not involved.
    case 0: case 2: case 5: case 7: case 8:
        if (present) {
            KEST_SET_ERROR(KLIB_ERR_LAYER_EXISTS);
            allowed = 0;
        }
        involved = allowed;
        break;
    case 1: case 3: case 6: case 9: case 10:
        involved = layers;
        break;
    case 4:
        allowed = present;
        if (!allowed) KEST_SET_ERROR(KLIB_ERR_NO_SUCH_LAYER);
        involved = 1;
        break;
    case 11:
        // Layers are involved in a resize only when they exist and cannot resize themselves.
        involved = layers && !KESTVirtualSpaceImplCanResize(mask);
        break;
    default:
        break;
    }
    if (pInvolved) *pInvolved = involved;
    return allowed;
}
