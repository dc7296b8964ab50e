/*
 * Reads one section of the power schedule file. The lines are scanned for a section header naming
 * kPowerSections[which], then the numeric lines after it are unpacked until the next header, the
 * end of the file or max entries. A missing file reads as no entries, while a file without that
 * section fails.
 */
#include <fcntl.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "hw_internal.h"

using namespace kest::sdk::hw;

namespace {

// Splits a packed line value into bytes, highest first: 25102110 gives enabled 1, weekdays 127,
// hour 7 and minute 30.
KEST_POWER_SCHED unpack(unsigned long v) {
    KEST_POWER_SCHED s{};
    s.enabled = static_cast<unsigned char>(v >> 24);
    s.weekdays = static_cast<unsigned char>(v >> 16);
    s.hour = static_cast<unsigned char>(v >> 8);
    s.minute = static_cast<unsigned char>(v);
    return s;
}

struct LineFree {
    char *p = nullptr;
    ~LineFree() { std::free(p); }
};

}  // namespace

extern "C" int KESTAutoPowerConfGet(int which, int max, KEST_POWER_SCHED *pOut) noexcept {
    KEST_CHECK_ARG(which == 0 || which == 1, -1);
    KEST_CHECK_ARG(0 <= max, -1);
    KEST_CHECK_ARG(max == 0 || pOut != nullptr, -1);
    kest::UniqueFile f(std::fopen(KEST_POWER_SCHED_FILE, "re"));
    if (!f) {
        if (errno == ENOENT) return 0;
        KEST_SET_ERROR(KLIB_ERR_OPEN_FAILED);
        return -1;
    }
    LineFree line;
    std::size_t cap = 0;
    ssize_t n;
    bool found = false;
    // Reading stops at the first matching header; getline reuses and grows line.p, which LineFree
    // frees on every return.
    while (!found && (n = ::getline(&line.p, &cap, f.get())) > 0)
        found = KLIBCFileLineIsSection(line.p, static_cast<int>(n)) == 1 &&
                KLIBCFileMatchSection(line.p, static_cast<int>(n), kPowerSections[which]) == 1;
    if (!found) {
        KEST_SET_ERROR(KLIB_ERR_SECTION_EMPTY);
        return -1;
    }
    int count = 0;
    while (count < max && (n = ::getline(&line.p, &cap, f.get())) > 0) {
        if (line.p[0] == '[') break;
        // Blank and other non-digit lines inside the section are skipped and do not count toward
        // max.
        if (line.p[0] < '0' || line.p[0] > '9') continue;
        pOut[count++] = unpack(std::strtoul(line.p, nullptr, 10));
    }
    return count;
}
