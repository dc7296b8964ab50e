/*
 * Removes a service's data. For a share-type service it deletes the share, together with its data,
 * through KESTShareDelete and then reloads the share services. For other services it deletes the
 * folder tree at the link target, when one is there. A missing folder counts as success.
 */
#include "kestplacement.h"
#include "kestshare.h"
#include "kestshareops.h"
#include "kesttree_root.hpp"
#include "service_setting_internal.h"

namespace {

int data_remove(const KEST_SERVICE_SETTING &s) {
    using namespace kest::sdk::service;
    if (s.share_type == KEST_SERVICE_SHARE_TYPE_SHARE) {
        KESTSHARE *share = nullptr;
        // The share is looked up first, so a missing share is reported as NO_SUCH_SHARE rather
        // than as the delete's own failure code.
        if (KESTShareGet(s.name, &share) != 0) {
            KEST_LOG_ERR("[%X]KESTShareGetCaseLess , ShareName=%s", static_cast<unsigned>(KLIBCErrorGet()), s.name);
            KEST_SET_ERROR(KLIB_ERR_NO_SUCH_SHARE);
            return -1;
        }
        KESTShareFree(share);
        const char *names[] = {s.name};
        KLIB_MRESULT *result = KLIBCMResultAlloc();
        // When the result list cannot be allocated, the delete is skipped and rc is -1.
        const int rc = result ? KESTShareDelete(names, 1, 1, &result) : -1;
        KLIBCMResultFree(result);
        if (rc != 0) {
            KEST_LOG_ERR("[%X] Failed to remove share %s", static_cast<unsigned>(KLIBCErrorGet()), s.name);
            return -1;
        }
        KESTServiceShareServicesReload();
        return 0;
    }
    // Nothing to remove is success.
    if (!is_real_dir(s.link_target)) return 0;
    // A link target that target_is_trusted rejects is refused, and nothing is removed.
    if (!target_is_trusted(s)) return -1;
    // By descriptor: the data may lie on a volume its users write.
    if (kest::tree::remove_path(s.link_target) != 0) {
        KEST_SET_ERROR(KLIB_ERR_REMOVE_FAILED);
        KEST_LOG_ERR("Failed to rmdir : %s", s.link_target);
        return -1;
    }
    return 0;
}

}  // namespace

extern "C" int KESTServiceDataRemove(const KEST_SERVICE_SETTING *pSetting) noexcept {
    if (!pSetting) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    return KEST_GUARDED(-1, data_remove(*pSetting));
}
