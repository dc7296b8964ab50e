// A USB device's bus facts from the kernel's device list.
#include <errno.h>
#include <fcntl.h>
#include <syslog.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kestfd.hpp"
#include "kestguard.hpp"
#include "usb_internal.h"

namespace kest::sdk::usb {

namespace {

// Splits s into the non-empty runs between separator characters; "Bus=01 Lev=00" with " =" gives
// Bus, 01, Lev and 00.
std::vector<std::string_view> tokens(std::string_view s, std::string_view seps) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < s.size()) {
        const std::size_t b = s.find_first_not_of(seps, i);
        if (b == std::string_view::npos) break;
        const std::size_t e = s.find_first_of(seps, b);
        out.push_back(s.substr(b, e == std::string_view::npos ? std::string_view::npos : e - b));
        i = e == std::string_view::npos ? s.size() : e;
    }
    return out;
}

// The token after key, or nothing.
std::string_view value_of(const std::vector<std::string_view> &toks, std::string_view key) {
    for (std::size_t i = 0; i + 1 < toks.size(); ++i) {
        if (toks[i] == key) return toks[i + 1];
    }
    return {};
}

// The view is copied into a terminated buffer of at most 31 characters before strtol. Text that
// does not parse, and a value outside the int32 range, both give 0.
int number(std::string_view v, int base) {
    char buf[32];
    const std::size_t n = std::min(v.size(), sizeof buf - 1);
    if (n != 0) std::memcpy(buf, v.data(), n);
    buf[n] = '\0';
    const long x = std::strtol(buf, nullptr, base);
    return x > INT32_MAX || x < INT32_MIN ? 0 : static_cast<int>(x);
}

// An all-blank string gives an empty view.
std::string_view trimmed(std::string_view s) {
    constexpr std::string_view kBlank = " \t\r\n";
    const std::size_t b = s.find_first_not_of(kBlank);
    if (b == std::string_view::npos) return {};
    return s.substr(b, s.find_last_not_of(kBlank) - b + 1);
}

}  // namespace

// Cuts v to 127 characters and always terminates the field.
void put(char (&field)[KEST_USB_STR_LEN], std::string_view v) {
    const std::size_t n = std::min(v.size(), sizeof field - 1);
    if (n != 0) std::memcpy(field, v.data(), n);
    field[n] = '\0';
}

namespace {

// The device being read: its numbers and strings until its first interface.
struct Device {
    // Set only by a T: line, so the end-of-text check cannot match a zeroed record that no T: line
    // opened.
    bool live = false;
    int bus = 0, level = 0, port = 0, devNum = 0, speed = 0;
    int vendorId = 0, productId = 0, interfaces = 0;
    char manufacturer[KEST_USB_STR_LEN] = {};
    char product[KEST_USB_STR_LEN] = {};
    char serial[KEST_USB_STR_LEN] = {};
};

// kind and szId are left for the caller to fill.
void take(const Device &d, int ifClass, int ifSubClass, std::string_view driver, KEST_USB_DEV_INFO *p) {
    p->bus = d.bus;
    p->level = d.level;
    p->devNum = d.devNum;
    p->speed = d.speed;
    p->port = d.port;
    p->vendorId = d.vendorId;
    p->productId = d.productId;
    p->interfaces = d.interfaces;
    p->ifClass = ifClass;
    p->ifSubClass = ifSubClass;
    put(p->szDriver, driver);
    std::memcpy(p->szManufacturer, d.manufacturer, sizeof d.manufacturer);
    std::memcpy(p->szProduct, d.product, sizeof d.product);
    std::memcpy(p->szSerial, d.serial, sizeof d.serial);
}

}  // namespace

// Reads the device list line by line. Each T: line resets the record, and the P:, C: and S: lines
// that follow fill it. The first I: line of the wanted bus and device number completes the match.
// Any other I: line clears the record, so later lines are not credited to that device. A matching
// device with no I: line before the end of text is returned with zero class and no driver.
bool devices_find(std::string_view text, int bus, int devNum, KEST_USB_DEV_INFO *pInfo) {
    constexpr std::string_view kSeps = " \t\n()=";
    Device d;
    while (!text.empty()) {
        const std::size_t eol = text.find('\n');
        const std::string_view line = text.substr(0, eol);
        text = eol == std::string_view::npos ? std::string_view{} : text.substr(eol + 1);
        if (line.starts_with("T:")) {
            const auto t = tokens(line, kSeps);
            d = Device{};
            d.live = true;
            d.bus = number(value_of(t, "Bus"), 10);
            d.level = number(value_of(t, "Lev"), 10);
            d.port = number(value_of(t, "Port"), 10);
            d.devNum = number(value_of(t, "Dev#"), 10);
            d.speed = number(value_of(t, "Spd"), 10);
        } else if (line.starts_with("P:")) {
            const auto t = tokens(line, kSeps);
            d.vendorId = number(value_of(t, "Vendor"), 16);
            d.productId = number(value_of(t, "ProdID"), 16);
        } else if (line.starts_with("C:")) {
            // The rest is split only at '=', so the token after #Ifs runs on to the next key;
            // strtol reads just its leading digits.
            const std::string_view rest = line.size() > 3 ? trimmed(line.substr(3)) : std::string_view{};
            const auto t = tokens(rest, "\n=");
            if (t.size() < 2) {
                KEST_LOG_ERR("fail to parse the line. [%.*s]", static_cast<int>(line.size()), line.data());
                continue;
            }
            if (t[0] == "#Ifs") d.interfaces = number(trimmed(t[1]), 10);
        } else if (line.starts_with("S:")) {
            // Splitting only at '=' keeps the spaces inside a string such as Product; text after a
            // second '=' is dropped.
            const auto t = tokens(trimmed(line.substr(2)), "\n=");
            if (t.size() < 2) continue;
            if (t[0] == "Product") put(d.product, t[1]);
            else if (t[0] == "Manufacturer") put(d.manufacturer, t[1]);
            else if (t[0] == "SerialNumber") put(d.serial, t[1]);
        } else if (line.starts_with("I:")) {
            if (d.live && d.bus == bus && d.devNum == devNum) {
                const auto t = tokens(line, kSeps);
                const std::string_view cls = value_of(t, "Cls");
                // Only the first two characters of the Cls value are parsed, as hex.
                take(d, number(cls.substr(0, 2), 16), number(value_of(t, "Sub"), 16), value_of(t, "Driver"), pInfo);
                return true;
            }
            d = Device{};
        }
    }
    if (d.live && d.bus == bus && d.devNum == devNum) {
        take(d, 0, 0, {}, pInfo);
        return true;
    }
    return false;
}

}  // namespace kest::sdk::usb

namespace {

using namespace kest::sdk::usb;

int usb_dev_get_info(const char *szName, KEST_USB_DEV_INFO *pInfo) {
    if (szName == nullptr || pInfo == nullptr || !plain_device_name(szName)) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    {
        // Only a missing medium stops here. Any other open failure goes on to the table and the
        // device list.
        kest::UniqueFd fd(::open((std::string("/dev/") + szName).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
        if (!fd && errno == ENOMEDIUM) {
            KEST_SET_ERROR(KLIB_ERR_NOT_AVAILABLE);
            return -1;
        }
    }
    int bus = 0;
    int devNum = 0;
    // Whatever code the number lookup left is replaced by INVALID_ARG.
    if (KESTUSBIGetNumByName(szName, &bus, &devNum) != 0) {
        KEST_LOG_BARE(LOG_ERR, "%s: get devnum & busnum for [%s]", "KESTUSBDevGetInfo", szName);
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    std::string text;
    if (read_text(KEST_USB_PROC_DEVICES, text) != 0) {
        KEST_SET_ERROR(KLIB_ERR_OPEN_FAILED);
        return -1;
    }
    KEST_USB_DEV_INFO info{};
    if (!devices_find(text, bus, devNum, &info)) {
        KEST_SET_ERROR(KLIB_ERR_NOT_FOUND);
        return -1;
    }
    info.kind = kind_of(szName);
    char vendor[KEST_USB_STR_LEN] = {};
    char product[KEST_USB_STR_LEN] = {};
    // Map names replace the device's own strings only when non-empty. The root hubs' vendor 0x1d6b
    // returns 0 without writing, so its device strings stay.
    if (KESTUSBDevLookup(info.vendorId, vendor, sizeof vendor, info.productId, product, sizeof product) == 0) {
        if (vendor[0] != '\0') std::memcpy(info.szManufacturer, vendor, sizeof vendor);
        if (product[0] != '\0') std::memcpy(info.szProduct, product, sizeof product);
    }
    // Built only when all three are known; vendor 0x0781, product 0x5567 and serial AB12 give
    // 0781:5567:AB12.
    if (info.vendorId != 0 && info.productId != 0 && info.szSerial[0] != '\0') {
        char ids[40];
        std::snprintf(ids, sizeof ids, "%04lx:%04lx:", static_cast<unsigned long>(info.vendorId),
                      static_cast<unsigned long>(info.productId));
        put(info.szId, std::string(ids) + info.szSerial);
    }
    *pInfo = info;
    return 0;
}

}  // namespace

extern "C" KLIB_API int KESTUSBDevGetInfo(const char *szName, KEST_USB_DEV_INFO *pInfo) noexcept {
    return KEST_GUARDED(-1, usb_dev_get_info(szName, pInfo));
}
