#include <algorithm>
#include <cstring>
#include <string_view>

#include "share_internal.h"

namespace {

// The n-th component (from 1) of a relative path, or an empty view.
std::string_view component(std::string_view rest, int n) {
    for (int i = 1;; ++i) {
        const std::size_t slash = rest.find('/');
        if (i == n) return rest.substr(0, slash);
        if (slash == std::string_view::npos) return {};
        rest.remove_prefix(slash + 1);
    }
}

bool is_bin(std::string_view rest, int n) { return component(rest, n) == KEST_SHARE_RECYCLE_DIR; }

}  // namespace

extern "C" int KESTShareIsShareRecycle(const char *szPath) noexcept {
    if (!szPath || std::strlen(szPath) <= 1 || szPath[0] != '/') {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return 0;
    }
    KESTSHARE *share = nullptr;
    if (KESTShareGetByAttrStr(szPath, KEST_SHARE_ATTR_STR_PATH, &share) != 0) {
        KESTShareFree(share);
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return 0;
    }
    std::string_view rest(szPath);
    rest.remove_prefix(std::min(rest.size(), std::strlen(share->szPath)));
    if (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
    bool in = is_bin(rest, 1);
    // A user's own bin in the user's home, and in a domain user's home
    // (@DH-<domain>/<n>/<user>).
    if (!in && std::strncmp(share->szName, "homes", 5) == 0)
        in = is_bin(rest, 2) || (rest.substr(0, 4) == "@DH-" && is_bin(rest, 4));
    KESTShareFree(share);
    return in ? 1 : 0;
}
