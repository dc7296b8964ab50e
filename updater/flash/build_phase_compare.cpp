/*
 * Compares dotted version strings part by part: numbers by value, and alpha, beta and rc below
 * them. Returns 1, -1 or 0, and a null argument counts as empty.
 */
#include <cctype>
#include <cstdlib>
#include <string>
#include <vector>

#include "flash/flash_internal.h"
#include "kestguard.hpp"

namespace {

std::vector<std::string> components(const char *text) {
    std::vector<std::string> out;
    std::string cur;
    for (const char *p = text; *p; ++p) {
        if (*p == '.') {
            out.push_back(cur);
            cur.clear();
        } else {
            cur.push_back(*p);
        }
    }
    // An empty string gives no parts, but "1." gives "1" followed by an empty last part.
    if (!cur.empty() || !out.empty()) out.push_back(cur);
    return out;
}

// A number by value; a release word by its rank below every number.
long weight(const std::string &c) {
    // A leading number is read up to its first non-digit, so "2a" weighs 2. Any other word weighs
    // 0, so "x" equals "0".
    if (!c.empty() && std::isdigit(static_cast<unsigned char>(c[0]))) return std::strtol(c.c_str(), nullptr, 10);
    if (c == "alpha") return -30;
    if (c == "beta") return -20;
    if (c == "rc") return -10;
    return 0;
}

int compare(const char *a, const char *b) {
    const auto ca = components(a);
    const auto cb = components(b);
    for (std::size_t i = 0; i < ca.size() && i < cb.size(); ++i) {
        const long wa = weight(ca[i]);
        const long wb = weight(cb[i]);
        if (wa != wb) return wa > wb ? 1 : -1;
    }
    // When one is a prefix of the other, the longer is greater: "1.0" is above "1", but "1.rc" is
    // below it.
    if (ca.size() != cb.size()) return ca.size() > cb.size() ? 1 : -1;
    return 0;
}

}  // namespace

extern "C" int UPDTBuildPhaseCompare(const char *szA, const char *szB) noexcept {
    return KEST_GUARDED(0, compare(szA ? szA : "", szB ? szB : ""));
}
