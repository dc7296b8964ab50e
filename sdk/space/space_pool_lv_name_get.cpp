/*
 * Picks the LV name for a space reference. A "/volume" reference maps straight to "volume_" plus
 * its suffix, and "lv" maps to itself. Any other reference is looked up in the pool's meta store,
 * where the LV name is the key whose value is the reference. Failing that, the proposed name is
 * used, and last of all the lowest free "iscsi_<i>" with i below 1000 in the pool's group. All
 * output is cut to cbName by snprintf.
 */
#include "space_internal.h"

using namespace kest::sdk::space;

namespace {

bool lv_named(const LVM_VG_INFO *vg, const char *name) {
    for (const LVM_LV_INFO *lv = vg->pLVs; lv; lv = lv->next)
        if (std::strcmp(lv->szName, name) == 0) return true;
    return false;
}

}  // namespace

extern "C" int KESTSpacePoolLvNameGet(const SPACE_POOL_LV_NAME *pName, char *szName, int cbName) noexcept {
    if (!pName || !pName->szReference || !szName || cbName < 1) {
        KEST_LOG_ERR("bad parameters");
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    const auto size = static_cast<std::size_t>(cbName);
    if (starts_with(pName->szReference, "/volume")) {
        // Adding 7 skips "/volume", so "/volume2" gives "volume_2".
        std::snprintf(szName, size, "volume_%s", pName->szReference + 7);
        return 0;
    }
    if (std::strcmp(pName->szReference, "lv") == 0) {
        std::snprintf(szName, size, "lv");
        return 0;
    }
    if (!pName->szPoolPath) {
        KEST_LOG_ERR("bad parameters");
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    const POOL_META_PAIR pair{nullptr, pName->szReference};
    char key[KEST_POOL_META_FIELD];
    // A null key asks for a lookup by value, and only a result of 1 means a key was found.
    if (KESTSpacePoolMetaGet(pName->szPoolPath, &pair, key, sizeof key) == 1) {
        std::snprintf(szName, size, "%s", key);
        return 0;
    }
    if (pName->szProposedName && *pName->szProposedName) {
        std::snprintf(szName, size, "%s", pName->szProposedName);
        return 0;
    }
    SPACE_INFO *pool = nullptr;
    if (KESTSpaceInfoGet(pName->szPoolPath, &pool) < 0) {
        KEST_LOG_ERR("Failed to get space info: space path='%s'", pName->szPoolPath);
    } else if (!pool || !pool->pVG) {
        KEST_LOG_ERR("No vg info: is it VG? '%s'", pName->szPoolPath);
    } else {
        for (int i = 0; i < 1000; ++i) {
            char candidate[32];
            std::snprintf(candidate, sizeof candidate, "iscsi_%d", i);
            if (lv_named(pool->pVG, candidate)) continue;
            std::snprintf(szName, size, "%s", candidate);
            KESTSpaceInfoFree(pool);
            return 0;
        }
    }
    KESTSpaceInfoFree(pool);
    KEST_LOG_ERR("failed to get new lv name for %s", pName->szPoolPath);
    KEST_SET_ERROR(KLIB_ERR_NOT_FOUND);
    return -1;
}
