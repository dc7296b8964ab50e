/*
 * Decides whether a path is one the media index covers, and whether it lies in a recycle bin. The
 * share holding the path is looked up. A path in that share's bin, or in a user's bin under homes,
 * is reported as recycled and never indexed. Outside the homes folder the share's media-index
 * attribute decides. Inside it, a user's photo or music folder qualifies only when the matching
 * package setting is "yes".
 */
#include <limits.h>
#include <stdlib.h>
#include <strings.h>

#include <cstring>

#include "index_internal.h"
#include "kestguard.hpp"
#include "kestservice.h"

using namespace kest::sdk::index;

namespace {

constexpr const char kPhotoConf[] = "/var/packages/PictureHaven/etc/settings.conf";
constexpr const char kAudioConf[] = "/var/packages/MelodyHaven/etc/audio.conf";

// True when rest starts with name, in any case, and name is a whole component: "Photo/x" matches
// "photo", "photos" does not.
bool component_is(const std::string &rest, std::string_view name) {
    return rest.size() >= name.size() && ::strncasecmp(rest.c_str(), name.data(), name.size()) == 0 &&
           (rest.size() == name.size() || rest[name.size()] == '/');
}

// The i-th component (from 0) of a path below a folder, or "".
std::string component(const std::string &rest, int i) {
    std::size_t from = 0;
    for (; i > 0; --i) {
        from = rest.find('/', from);
        if (from == std::string::npos) return {};
        ++from;
    }
    // For "a/b/c" with i = 1 the loop leaves from at 2 and this yields "b"; for the last component
    // find gives npos, so substr takes the rest.
    return rest.substr(from, rest.find('/', from) - from);
}

bool is_bin(const std::string &c) { return c == "#recycle"; }

// The share's own bin, and in the user homes each user's own.
bool in_recycle(const std::string &path, const ShareInfo &share) {
    if (in_share_recycle(share.path, path)) return true;
    if (share.name.compare(0, 5, "homes") != 0) return false;
    // rest is the path below the share folder without its slash; in homes a bin counts one level
    // down (component 1) or, under an "@DH-" folder, three levels down.
    std::string rest = path.size() > share.path.size() ? path.substr(share.path.size() + 1) : std::string();
    if (is_bin(component(rest, 1))) return true;
    return rest.compare(0, 4, "@DH-") == 0 && is_bin(component(rest, 3));
}

bool setting_is_yes(const char *file, const char *key) {
    char value[16] = "";
    return KLIBCFileGetKeyValue(file, key, value, sizeof value, 0) > 0 && std::strcmp(value, "yes") == 0;
}

// IndexHomeSubdirMatch: the path lies in the folder of that name right
// below its user's home.
bool home_subdir_match(const std::string &path, std::string_view folder) {
    KEST_SERVICE_HOME_CHECK_RESULT *r = nullptr;
    const int in = KESTServiceHomePathCheck(path.c_str(), 1, 1, &r);
    std::string home = in == 1 && r ? r->home_path : "";
    KESTServiceHomeCheckResultFree(r);
    if (home.empty()) return false;
    char buf[PATH_MAX];
    if (::realpath(home.c_str(), buf)) home = buf;
    if (path.compare(0, home.size(), home) != 0 || path.size() <= home.size() || path[home.size()] != '/')
        return false;
    return component_is(path.substr(home.size() + 1), folder);
}

int media_path_check(const char *path, int *inRecycle) {
    const std::string p = path;
    // Homes is told by the path's second component: "/volume1/homes/x" gives "homes" as component
    // 1 of "volume1/homes/x".
    const bool homes = p.compare(0, 7, "/volume") == 0 && component_is(component(p.substr(1), 1), "homes");
    std::optional<ShareInfo> share;
    if (SharePtr s = share_by_path(p)) share = ShareInfo{s->szName, s->szPath, s->attr};
    const bool bin = share && in_recycle(p, *share);
    if (inRecycle) *inRecycle = bin ? 1 : 0;
    // A path in a bin is never indexed, whatever the share's attribute says.
    if (bin) return 0;
    if (!homes) return share && (share->attr & KEST_SHARE_ATTR_MEDIAINDEX) ? 1 : 0;
    if (setting_is_yes(kPhotoConf, "runpersonalpicturehaven") && home_subdir_match(p, "photo")) return 1;
    if (setting_is_yes(kAudioConf, "enable_personal_library") && home_subdir_match(p, "music")) return 1;
    return 0;
}

}  // namespace

extern "C" int KESTIndexMediaPathCheck(const char *szPath, int *pInRecycle) noexcept {
    if (pInRecycle) *pInRecycle = 0;
    if (!szPath) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return 0;
    }
    return KEST_GUARDED(0, media_path_check(szPath, pInRecycle));
}
