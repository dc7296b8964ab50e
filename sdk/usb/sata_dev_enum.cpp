// Whether an eSATA device is attached.
#include <errno.h>

#include <string>

#include "kestguard.hpp"
#include "usb_internal.h"

namespace {

int sata_dev_enum() {
    std::string text;
    // A missing table means no device and sets no code. Any other read error sets READ_FAILED but
    // still returns 0.
    if (const int err = kest::sdk::usb::read_text(KEST_SATA_TAB, text); err != 0) {
        if (err != ENOENT) KEST_SET_ERROR(KLIB_ERR_READ_FAILED);
        return 0;
    }
    for (const std::string &name : kest::sdk::usb::table_names(text)) {
        // Any listed name of two or more characters counts as an attached device.
        if (name.size() >= 2) return 1;
    }
    return 0;
}

}  // namespace

extern "C" KLIB_API int KESTSATADevEnum(void) noexcept { return KEST_GUARDED(0, sata_dev_enum()); }
