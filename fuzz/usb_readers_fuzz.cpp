// The readers of what the hot-plug side and the kernel write about USB
// devices: the device tables (/tmp/usbtab, /tmp/satatab), the kernel's
// device list (/proc/bus/usb/devices) and the vendor/product map, all over
// the same arbitrary text. The first six bytes choose the bus and device
// number looked for and the vendor and product ids (two bytes each).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "usb/usb_internal.h"

using kest::fuzz::check;
using kest::fuzz::within;

namespace usb = kest::sdk::usb;

namespace {

bool terminated(const char *f, std::size_t n) { return std::memchr(f, '\0', n) != nullptr; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 6) return 0;
    const int bus = data[0];
    const int dev = data[1];
    const long vendor = data[2] << 8 | data[3];
    const long product = data[4] << 8 | data[5];
    const std::string_view text(reinterpret_cast<const char *>(data + 6), size - 6);

    for (const std::string &name : usb::table_names(text)) {
        check(!name.empty() && within(name, text));
        check(name.find_first_of(" =\t\n") == std::string::npos);
        int b = -1, d = -1;
        if (usb::value_bus_dev(name, b, d)) check(b >= 0 && d >= 0);
    }

    KEST_USB_DEV_INFO info;
    std::memset(&info, 'x', sizeof info);
    if (usb::devices_find(text, bus, dev, &info)) {
        check(info.bus == bus && info.devNum == dev);
        check(terminated(info.szDriver, sizeof info.szDriver));
        check(terminated(info.szManufacturer, sizeof info.szManufacturer));
        check(terminated(info.szProduct, sizeof info.szProduct));
        check(terminated(info.szSerial, sizeof info.szSerial));
    }

    usb::MapNames names;
    if (usb::map_find(text, vendor, product, names)) {
        check(names.vendor.find('\n') == std::string::npos && within(names.vendor, text));
        if (names.productFound) check(names.product.find('\n') == std::string::npos && within(names.product, text));
    } else {
        check(names.vendor.empty() && !names.productFound);
    }
    return 0;
}
