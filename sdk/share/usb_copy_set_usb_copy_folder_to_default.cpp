/*
 * Resets a copy type's destination to the default share when CheckUsbDefaultFolderExist reports
 * one, or to empty when it reports none; 0 or -1.
 */
#include "share_internal.h"

extern "C" int USBCopySetUsbCopyFolderToDefault(int type) noexcept {
    char name[64] = {};
    const int exists = CheckUsbDefaultFolderExist(type, name, sizeof name);
    if (exists < 0) {
        KEST_LOG_ERR("Failed to CheckUsbDefaultFolderExist");
        return -1;
    }
    if (exists == 0) {
        if (USBCopySetDestFolder(type, nullptr) != 0) {
            KEST_LOG_ERR("USBCopySetDestFolder(SZK_EMPTY_FOLDER_DEFAULT) fail");
            return -1;
        }
        return 0;
    }
    KESTSHARE *share = nullptr;
    // A default share that is named but cannot be looked up fails, instead of falling back to
    // empty.
    if (KESTShareGet(name, &share) != 0) {
        KEST_LOG_ERR("Failed to get share naming: %s", name);
        KESTShareFree(share);
        return -1;
    }
    const int rc = USBCopySetDestFolder(type, share);
    KESTShareFree(share);
    if (rc != 0) {
        KEST_LOG_ERR("USBCopySetDestFolder(SZK_USBCOPY_FOLDER_DEFAULT) fail");
        return -1;
    }
    return 0;
}
