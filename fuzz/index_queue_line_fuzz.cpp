// The file-index queue append over fuzzed paths and modes: whatever the
// names, an accepted append is exactly one line of a known kind, inside the
// daemon's buffer, about a path below the share that takes it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "index/index_internal.h"

namespace {

using kest::sdk::index::ShareInfo;

const ShareInfo kShares[] = {
    {"docs", "/volume1/docs", KEST_SHARE_ATTR_FILEINDEX},
    {"homes", "/volume1/homes", KEST_SHARE_ATTR_FILEINDEX},
    {"plain", "/volume2/plain", 0},
    {"deep", "/volume12/a/b", KEST_SHARE_ATTR_FILEINDEX},
};

std::optional<ShareInfo> share_of(const std::string &path) {
    for (const ShareInfo &s : kShares)
        if (path.compare(0, s.path.size(), s.path) == 0 && (path.size() == s.path.size() || path[s.path.size()] == '/'))
            return s;
    return std::nullopt;
}

}  // namespace

// Input: a mode byte, a flag byte (bit 0: an old path is given), then the
// path and the old path separated by a NUL.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
    using kest::fuzz::check;
    if (size < 2) return 0;
    const int mode = static_cast<int8_t>(data[0]);
    const bool withOld = data[1] & 1;
    const std::string_view rest(reinterpret_cast<const char *>(data + 2), size - 2);
    const std::size_t nul = rest.find('\0');
    const std::string path(rest.substr(0, nul));
    const std::string old(nul == std::string_view::npos ? std::string_view() : rest.substr(nul + 1));

    const auto plan = kest::sdk::index::plan_queue_line(path, withOld ? old.c_str() : nullptr, mode, share_of);
    if (plan.code) {
        check(plan.line.empty());
        return 0;
    }
    if (plan.line.empty()) return 0;
    const std::string &l = plan.line;
    check(l.size() < kest::sdk::index::kLineMax);
    check(l.back() == '\n' && l.find('\n') == l.size() - 1 && l.find('\r') == std::string::npos);
    check(l.size() >= 3 && std::string_view("adANUDR").find(l[0]) != std::string_view::npos && l[1] == ':');
    check(share_of(plan.share.path).has_value() && (plan.share.attr & KEST_SHARE_ATTR_FILEINDEX));
    if (l[0] == 'R') {
        check(l == "R:\n" && mode == KEST_FINDEX_REINDEX);
        return 0;
    }
    // The named path is relative to the share, and outside its bin.
    const std::string named = l.substr(2, l.size() - 3);
    check(named.empty() || named[0] != '/');
    if (l[0] != 'N') check(named.compare(0, 8, "#recycle") != 0 || (named.size() > 8 && named[8] != '/'));
    return 0;
}
