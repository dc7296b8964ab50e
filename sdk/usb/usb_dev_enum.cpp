// The USB (or eSATA) devices of the hot-plug tables.
#include <errno.h>
#include <fcntl.h>
#include <syslog.h>

#include <cstring>
#include <string>

#include "kestfd.hpp"
#include "kestguard.hpp"
#include "usb_internal.h"

namespace {

using namespace kest::sdk::usb;

constexpr int kUsbKinds = KEST_USB_KIND_DISK | KEST_USB_KIND_PRINTER | KEST_USB_KIND_NET_PRINTER;

// Disk names (sd or usb, or only sd for eSATA) must also open under /dev. Printer names are
// accepted on their prefix alone.
bool wanted(const std::string &name, int kinds) {
    if (name.size() < 2 || !plain_device_name(name)) return false;
    const bool sd = name.starts_with("sd");
    bool disk = false;
    if ((kinds & KEST_USB_KIND_DISK) && (sd || name.starts_with("usb"))) {
        disk = true;
    } else if ((kinds & KEST_USB_KIND_ESATA) && sd) {
        disk = true;
    } else if ((kinds & KEST_USB_KIND_PRINTER) && name.starts_with("lp")) {
        return true;
    } else if ((kinds & KEST_USB_KIND_NET_PRINTER) && name.starts_with("ip")) {
        return true;
    }
    if (!disk) return false;
    // A disk whose node is gone (unplugged, not yet removed from the table)
    // is not listed.
    kest::UniqueFd fd(::open(("/dev/" + name).c_str(), O_RDONLY | O_CLOEXEC));
    return static_cast<bool>(fd);
}

int usb_dev_enum(int kinds, char **buffer, int size, int *pNeeded) {
    // A NULL buffer is allowed only with a size of zero or less, which just measures.
    if (pNeeded == nullptr || (kinds & (kUsbKinds | KEST_USB_KIND_ESATA)) == 0 || (buffer == nullptr && size > 0)) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    *pNeeded = 0;
    // The eSATA bit switches the whole listing to the SATA table, even when USB kinds are also
    // requested.
    const char *table = (kinds & KEST_USB_KIND_ESATA) ? KEST_SATA_TAB : KEST_USB_TAB;
    std::string text;
    if (const int err = read_text(table, text); err != 0) {
        if (err == ENOENT) return 0;
        KEST_SET_ERROR(KLIB_ERR_READ_FAILED);
        return -1;
    }
    long needed = 0;
    int count = 0;
    bool overflow = false;
    // Names are packed downward from the buffer's end while pointers fill upward from its start.
    // Because needed counts both, keeping it within size keeps the two regions from meeting.
    char *low = buffer ? reinterpret_cast<char *>(buffer) + size : nullptr;
    for (const std::string &name : table_names(text)) {
        if (!wanted(name, kinds)) continue;
        // Each name costs its characters, its NUL and one pointer; sda on a 64-bit build needs 3 +
        // 1 + 8 = 12 bytes.
        needed += static_cast<long>(name.size() + 1 + sizeof(char *));
        // After the first name that does not fit, later names are only counted, so *pNeeded still
        // covers every match.
        if (buffer != nullptr && !overflow) {
            if (needed > size) {
                overflow = true;
            } else {
                low -= name.size() + 1;
                std::memcpy(low, name.c_str(), name.size() + 1);
                buffer[count] = low;
            }
        }
        ++count;
    }
    *pNeeded = needed > INT32_MAX ? INT32_MAX : static_cast<int>(needed);
    if (overflow) {
        KEST_LOG_ERR("not enough memory");
        KEST_SET_ERROR(KLIB_ERR_BUF_TOO_SMALL);
        return -1;
    }
    return count;
}

}  // namespace

extern "C" KLIB_API int KESTUSBDevEnum(int kinds, char **buffer, int size, int *pNeeded) noexcept {
    return KEST_GUARDED(-1, usb_dev_enum(kinds, buffer, size, pNeeded));
}
