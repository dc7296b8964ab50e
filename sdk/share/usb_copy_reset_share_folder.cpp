/*
 * When the deleted share is the one configured for the copy type, points the setting elsewhere and
 * returns 1; otherwise returns 0.
 */
#include <cstring>

#include "share_internal.h"

extern "C" int USBCopyResetShareFolder(int type, const char *szDeleted, const char *szConfigured) noexcept {
    if (!szDeleted || !szConfigured || type == 0) {
        KEST_LOG_ERR("Bad parameter");
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    if (std::strcmp(szDeleted, szConfigured) != 0) return 0;
    // If the default share itself was deleted, the setting is emptied rather than reset to that
    // share.
    if (std::strcmp(szDeleted, KEST_USBCOPY_DEFAULT_SHARE) == 0) {
        if (USBCopySetDestFolder(type, nullptr) != 0) {
            KEST_LOG_ERR("USBCopySetDestFolder(SZK_EMPTY_FOLDER_DEFAULT) fail");
            return -1;
        }
        return 1;
    }
    return USBCopySetUsbCopyFolderToDefault(type) == 0 ? 1 : -1;
}
