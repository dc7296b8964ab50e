/*
 * Helpers shared by the USB operations. read_text loads a whole file into a string: files in the
 * shared directory open through the shared-file helper, others with a plain read-only open, and
 * the text may grow to at most 64 MiB (64u << 20 = 67108864 bytes). table_names, plain_device_name
 * and kind_of split text into device names, vet them and classify them. value_bus_dev takes the
 * bus and device numbers from a /tmp/usbtab value.
 */
#include "usb_internal.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

#include "kestfd.hpp"
#include "kestshared.hpp"

namespace kest::sdk::usb {

namespace {
// Far beyond any table or map the system has; a file this long is not one.
constexpr std::size_t kMaxText = 64u << 20;
}  // namespace

// On a read or size failure, out may still hold the text read before it, so callers must go by the
// return code alone.
int read_text(const char *path, std::string &out) {
    out.clear();
    kest::UniqueFd fd = kest::in_shared_dir(path) ? kest::shared_file_open(path)
                                                  : kest::UniqueFd(::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    // A failed open returns the errno left by that open.
    if (!fd) return errno;
    char buf[16384];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buf, sizeof buf);
        // An interrupted read is retried rather than reported as a failure.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) return 0;
        // The check comes before the append, so out never grows past kMaxText; the caller gets
        // EFBIG with the text read up to that point.
        if (out.size() + static_cast<std::size_t>(n) > kMaxText) return EFBIG;
        out.append(buf, static_cast<std::size_t>(n));
    }
}

// Only each line's first token is kept. "  sda1 = /dev/x" gives "sda1", "=foo bar" gives "foo",
// and lines made only of separators add nothing.
std::vector<std::string> table_names(std::string_view text) {
    std::vector<std::string> names;
    constexpr std::string_view kSep = " =\t\n";
    while (!text.empty()) {
        const std::size_t eol = text.find('\n');
        std::string_view line = text.substr(0, eol);
        text = eol == std::string_view::npos ? std::string_view{} : text.substr(eol + 1);
        const std::size_t b = line.find_first_not_of(kSep);
        if (b == std::string_view::npos) continue;
        line.remove_prefix(b);
        names.emplace_back(line.substr(0, line.find_first_of(kSep)));
    }
    return names;
}

bool plain_device_name(std::string_view name) {
    return !name.empty() && name.find('/') == std::string_view::npos && name != "." && name != "..";
}

// Prefixes are tested in order and are case-sensitive, so "usblp0" is a disk because the "usb"
// test runs before the "lp" test.
int kind_of(std::string_view name) {
    if (name.starts_with("sd") || name.starts_with("usb")) return KEST_USB_KIND_DISK;
    if (name.starts_with("lp")) return KEST_USB_KIND_PRINTER;
    if (name.starts_with("ip")) return KEST_USB_KIND_NET_PRINTER;
    return KEST_USB_KIND_OTHER;
}

// The two fields after the last two slashes must be all digits. "/proc/bus/usb/001/005" gives bus
// 1 and device 5. bus may be written even when the device field then fails.
bool value_bus_dev(std::string_view value, int &bus, int &devNum) {
    const std::size_t last = value.rfind('/');
    // A last slash at 0 leaves no room for a bus field, and last - 1 would wrap around.
    if (last == std::string_view::npos || last == 0) return false;
    const std::size_t before = value.rfind('/', last - 1);
    if (before == std::string_view::npos) return false;
    auto number = [](std::string_view digits, int &out) {
        // At most nine digits, so v stays below 1,000,000,000 and cannot overflow int.
        if (digits.empty() || digits.size() > 9) return false;
        int v = 0;
        for (char c : digits) {
            if (c < '0' || c > '9') return false;
            v = v * 10 + (c - '0');
        }
        out = v;
        return true;
    };
    // Trailing blanks and tabs are trimmed from the device field only, not from the bus field.
    std::string_view devText = value.substr(last + 1);
    while (!devText.empty() && (devText.back() == ' ' || devText.back() == '\t')) devText.remove_suffix(1);
    return number(value.substr(before + 1, last - before - 1), bus) && number(devText, devNum);
}

}  // namespace kest::sdk::usb
