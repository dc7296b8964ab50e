// Vendor and product names from the vendor/product map.
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "kestguard.hpp"
#include "usb_internal.h"

namespace kest::sdk::usb {

namespace {

// Strips spaces, tabs, CR and LF from both ends. "  Foo \r" gives "Foo", and an empty or all-blank
// view gives an empty view.
std::string_view trimmed(std::string_view s) {
    constexpr std::string_view kBlank = " \t\r\n";
    const std::size_t b = s.find_first_not_of(kBlank);
    if (b == std::string_view::npos) return {};
    return s.substr(b, s.find_last_not_of(kBlank) - b + 1);
}

// The length test comes first, so strncasecmp never reads past the end of a view that need not be
// NUL-terminated.
bool starts_caseless(std::string_view line, const char *prefix) {
    const std::size_t n = std::strlen(prefix);
    return line.size() >= n && ::strncasecmp(line.data(), prefix, n) == 0;
}

}  // namespace

// Vendor lines begin with the vendor's hex id, and the vendor's product lines follow with a tab
// before their own id. %04lx pads, so vendor 0x46d becomes "046d" and product 0xc52b becomes
// "\tc52b". The result is true once the vendor line is found, whether or not the product is.
bool map_find(std::string_view text, long vendorId, long productId, MapNames &names) {
    char vendorKey[32];
    char productKey[32];
    std::snprintf(vendorKey, sizeof vendorKey, "%04lx", static_cast<unsigned long>(vendorId));
    std::snprintf(productKey, sizeof productKey, "\t%04lx", static_cast<unsigned long>(productId));
    bool inVendor = false;
    while (!text.empty()) {
        const std::size_t eol = text.find('\n');
        const std::string_view line = text.substr(0, eol);
        // A last line with no newline empties text and ends the loop.
        text = eol == std::string_view::npos ? std::string_view{} : text.substr(eol + 1);
        if (!inVendor) {
            if (!starts_caseless(line, vendorKey)) continue;
            names.vendor = trimmed(line.substr(std::strlen(vendorKey)));
            inVendor = true;
            continue;
        }
        // The vendor's block ends at the first empty line or line without a leading tab. Lines
        // with two tabs stay inside the block but never match, because productKey's second
        // character is a hex digit.
        if (line.empty() || line[0] != '\t') break;
        if (starts_caseless(line, productKey)) {
            names.product = trimmed(line.substr(std::strlen(productKey)));
            names.productFound = true;
            break;
        }
    }
    return inVendor;
}

}  // namespace kest::sdk::usb

namespace {

// The root hubs' vendor: the map has nothing better than the kernel's text.
constexpr long kRootHubVendor = 0x1d6b;

// Copies at most cb - 1 bytes and always terminates, so cb must be at least 1. "Logitech" with cb
// 5 gives "Logi".
void copy_cut(const std::string &s, char *out, int cb) {
    const std::size_t n = std::min(s.size(), static_cast<std::size_t>(cb - 1));
    std::memcpy(out, s.data(), n);
    out[n] = '\0';
}

// Returns 0 or -1 with the error set.
int usb_dev_lookup(long vendorId, char *szVendor, int cbVendor, long productId, char *szProduct, int cbProduct) {
    KEST_CHECK_PTR(szVendor, -1);
    KEST_CHECK_PTR(szProduct, -1);
    KEST_CHECK_ARG(cbVendor > 0 && cbProduct > 0, -1);
    // For the root hub vendor this returns 0 and leaves both buffers as the caller passed them.
    if (vendorId == kRootHubVendor) return 0;
    std::string text;
    if (kest::sdk::usb::read_text(KEST_USB_MAP, text) != 0) {
        KEST_SET_ERROR(KLIB_ERR_OPEN_FAILED);
        return -1;
    }
    kest::sdk::usb::MapNames names;
    if (!kest::sdk::usb::map_find(text, vendorId, productId, names)) {
        KEST_SET_ERROR(KLIB_ERR_NOT_FOUND);
        return -1;
    }
    copy_cut(names.vendor, szVendor, cbVendor);
    // An unlisted product leaves szProduct untouched while still returning 0.
    if (names.productFound) copy_cut(names.product, szProduct, cbProduct);
    return 0;
}

}  // namespace

extern "C" KLIB_API int KESTUSBDevLookup(long vendorId, char *szVendor, int cbVendor, long productId, char *szProduct,
                                         int cbProduct) noexcept {
    return KEST_GUARDED(-1, usb_dev_lookup(vendorId, szVendor, cbVendor, productId, szProduct, cbProduct));
}
