/*
 * Maps a copy type to its info-file keys for the folder, device and path: one set for USB, one for
 * SD, null for anything else.
 */
#include "share_internal.h"

namespace kest::sdk::share {

const UsbCopyKeys *usb_copy_keys(int type) {
    static const UsbCopyKeys keys[] = {
        {"usbcopyfolder", "usbcopydev", "usbcopypath"},
        {"sdcopyfolder", "sdcopydev", "sdcopypath"},
    };
    if (type == KEST_USBCOPY_TYPE_USB) return &keys[0];
    if (type == KEST_USBCOPY_TYPE_SD) return &keys[1];
    return nullptr;
}

}  // namespace kest::sdk::share
