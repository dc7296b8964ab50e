/*
 * Parses comma-separated ports and colon-joined ranges into a port-range set, with one
 * KLIBPortRangeAdd call per entry. The text is copied into a string first because tokenising
 * writes into it. Text with no digits is not refused: strtol reads it as 0.
 */
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>

#include "kestguard.hpp"
#include "port_range_internal.h"

using namespace kest::sdk::service;

namespace {

// strtol kept within int, as the set stores it.
int number(const char *text) {
    const long v = std::strtol(text, nullptr, 10);
    return static_cast<int>(std::clamp(v, static_cast<long>(INT_MIN), static_cast<long>(INT_MAX)));
}

int import(KLIB_PORT_RANGE *set, const char *text) {
    if (!set || !text) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        KEST_LOG_ERR("Bad parameters.");
        return -1;
    }
    std::string work(text);
    char *cursor = work.data();
    while (char *entry = KLIBCStrTokNext(&cursor, ",")) {
        KLIBCStrTrimSpace(entry, nullptr);
        // Entries that are empty after trimming are skipped.
        if (!*entry) continue;
        KEST_SERVICE_CONF_PORT port{};
        // The entry is split at the first colon, so "8000:8010" gives 8000 and 8010; in "1:2:3"
        // strtol stops at the second colon and reads 2.
        if (char *colon = std::strchr(entry, ':')) {
            *colon = '\0';
            port.is_range = 1;
            port.from = number(entry);
            port.to = number(colon + 1);
        } else {
            port.from = port.to = number(entry);
        }
        // The set orders the ends, so "8010:8000" still holds 8005.
        if (KLIBPortRangeAdd(set, &port) != 0) {
            // Entries added before the failure stay in the set.
            KEST_LOG_ERR("Failed to KLIBPortRangeAdd().");
            return -1;
        }
    }
    return 0;
}

}  // namespace

extern "C" int KLIBPortRangeImport(KLIB_PORT_RANGE *pSet, const char *szPorts) noexcept {
    return KEST_GUARDED(-1, import(pSet, szPorts));
}
