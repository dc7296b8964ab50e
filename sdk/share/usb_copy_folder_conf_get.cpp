/*
 * Reads a copy type's stored destination share from the info file, returning the reader's result;
 * types other than USB and SD fail.
 */
#include "share_internal.h"

extern "C" int USBCopyFolderConfGet(int type, char *szOut, int cbOut) noexcept {
    const kest::sdk::share::UsbCopyKeys *keys = kest::sdk::share::usb_copy_keys(type);
    if (!keys) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    return KLIBCFileGetKeyValue(KLIB_INFO_FILE, keys->folder, szOut, cbOut, 0);
}
