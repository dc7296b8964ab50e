/*
 * Turns an LV's name back into its space reference and type, the reverse of the naming in
 * KESTSpacePoolLvNameGet. "lv" takes both from pBlock, "volume_<N>" becomes "/volume<N>", and an
 * "iscsi_" name reads its reference from the pool meta store, keyed by the LV name.
 */
#include "space_internal.h"

using namespace kest::sdk::space;

extern "C" int KESTSpacePoolLvNameParse(const SPACE_POOL_LV *pLV, char *szReference, int cbReference,
                                        int *pType) noexcept {
    if (!pLV || !pLV->pLV || !szReference || cbReference < 1 || !pType) {
        KEST_LOG_ERR("bad parameters");
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    const std::string_view name(pLV->pLV->szName);
    const auto size = static_cast<std::size_t>(cbReference);
    if (name == "lv") {
        if (!pLV->pBlock) {
            KEST_LOG_ERR("bad parameters");
            KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
            return -1;
        }
        *pType = static_cast<int>(pLV->pBlock->type);
        std::snprintf(szReference, size, "%s", pLV->pBlock->szReference);
        return 0;
    }
    if (name.starts_with("volume_")) {
        *pType = KEST_SPACE_TYPE_VOLUME;
        std::snprintf(szReference, size, "/volume%s", pLV->pLV->szName + 7);
        return 0;
    }
    if (name.starts_with("iscsi_")) {
        if (!pLV->szVGPath) {
            KEST_LOG_ERR("bad parameters");
            KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
            return -1;
        }
        *pType = KEST_SPACE_TYPE_ISCSI;
        // This stays empty when the store has no such key, because that lookup then returns 0 and
        // counts as success.
        szReference[0] = '\0';
        const POOL_META_PAIR pair{pLV->pLV->szName, nullptr};
        if (KESTSpacePoolMetaGet(pLV->szVGPath, &pair, szReference, cbReference) < 0) {
            KEST_LOG_ERR("failed to get pool meta from '%s', key: '%s'", pLV->szVGPath, pLV->pLV->szName);
            return -1;
        }
        return 0;
    }
    // This is the meta store's own LV: the call succeeds with szReference and *pType left
    // untouched.
    if (name == KEST_POOL_META_LV) return 0;
    KEST_LOG_ERR("Unknown lv name '%s'", pLV->pLV->szName);
    KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
    return -1;
}
