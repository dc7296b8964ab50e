// Start, size and type id of one partition, as the partitioning tool lists it.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

#include "kestcore/error.h"
#include "kestdiag.hpp"
#include "kestpartition.h"
#include "kestguard.hpp"
#include "kestrun.hpp"

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The next field of the line; it must be followed by a blank or tab.
bool next_field(std::string_view &line, std::string_view &field) {
    size_t b = 0;
    while (b < line.size() && is_blank(line[b])) ++b;
    size_t e = b;
    while (e < line.size() && !is_blank(line[e])) ++e;
    if (e == b || e == line.size()) return false;
    field = line.substr(b, e - b);
    line.remove_prefix(e);
    return true;
}

template <typename T>
bool parse_number(std::string_view field, int base, T &out) {
    const std::string text(field);
    char *end = nullptr;
    errno = 0;
    if constexpr (std::is_signed_v<T>) {
        if (text[0] == '+') return false;
        out = static_cast<T>(std::strtoll(text.c_str(), &end, base));
    } else {
        if (text[0] == '-' || text[0] == '+') return false;
        out = static_cast<T>(std::strtoull(text.c_str(), &end, base));
    }
    return errno == 0 && end != nullptr && *end == '\0';
}

}  // namespace

namespace {

long long partition_configs(int n, const char *szDisk, unsigned long long *pStart, int *pId) {
    const auto fail = [](int code) {
        KEST_SET_ERROR(code);
        return -1LL;
    };
    if (n <= 0 || szDisk == nullptr || pStart == nullptr || pId == nullptr) return fail(KLIB_ERR_INVALID_ARG);
    if (std::strncmp(szDisk, "/dev/", 5) == 0) szDisk += 5;
    if (*szDisk == '\0') return fail(KLIB_ERR_INVALID_ARG);

    // The device name is only ever an argument.
    kest::Options options;
    options.output = kest::Output::Capture;
    options.errors = kest::Errors::DevNull;
    options.system_signals = false;
    const kest::Result r = kest::run(
        kest::Argv{{"/sbin/sfdisk", "-l", "-uS", "-N" + std::to_string(n), std::string("/dev/") + szDisk}}, options);
    if (r.not_started()) return fail(KLIB_ERR_CHILD_FAILED);
    // The first line, as far as 255 bytes of it. The tool lists nothing for
    // a partition the disk does not have.
    const std::string &out = r.output();
    if (out.empty()) return fail(KLIB_ERR_NOT_FOUND);
    const std::size_t newline = out.find('\n');
    const std::size_t first = newline == std::string::npos ? out.size() : newline + 1;
    std::string_view line = std::string_view(out).substr(0, std::min<std::size_t>(first, 255));
    line = line.substr(0, line.find('\0'));
    std::string_view device, start, end, sectors, id;
    if (!next_field(line, device) || !next_field(line, start)) return fail(KLIB_ERR_BAD_LINE_FORMAT);
    // A bootable partition carries a "*" column before its start.
    if (start == "*" && !next_field(line, start)) return fail(KLIB_ERR_BAD_LINE_FORMAT);
    if (!next_field(line, end) || !next_field(line, sectors) || !next_field(line, id))
        return fail(KLIB_ERR_BAD_LINE_FORMAT);

    unsigned long long startValue = 0;
    unsigned long idValue = 0;
    long long size = 0;
    if (!parse_number(start, 10, startValue) || !parse_number(sectors, 10, size) ||
        !parse_number(id, 16, idValue) || size < 0 || idValue > 0xffffffffUL) {
        return fail(KLIB_ERR_BAD_LINE_FORMAT);
    }
    *pStart = startValue;
    *pId = static_cast<int>(idValue);
    return size;
}

}  // namespace

extern "C" KLIB_API long long RCPartitionConfigs(int n, const char *szDisk, unsigned long long *pStart, int *pId) noexcept {
    return KEST_GUARDED(-1, partition_configs(n, szDisk, pStart, pId));
}
