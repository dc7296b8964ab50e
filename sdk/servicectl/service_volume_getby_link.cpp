/*
 * Reads a service's symbolic link and reports its target, the volume that holds it, and whether
 * the target is an existing directory. The exported function checks its arguments, empties both
 * outputs and runs the helper under KEST_GUARDED with -1 as the fallback. The helper reads the
 * link, strips the last component (and an "@database" level), checks that both strings fit, copies
 * them and stats the target.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "kestguard.hpp"
#include "servicectl_internal.h"

namespace {

// "/volume1/web" gives "/volume1", "/web" gives "/" and "web" gives "".
std::string parent_of(const std::string &path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return "";
    return slash == 0 ? "/" : path.substr(0, slash);
}

int volume_get_by_link(const char *link, char *target, int cbTarget, char *volume, int cbVolume) {
    char buf[4096];
    const ssize_t n = ::readlink(link, buf, sizeof buf - 1);
    if (n < 0) {
        // A missing link, or a non-directory on its path, means "not linked": 0 with both outputs
        // left empty.
        if (errno == ENOENT || errno == ENOTDIR) return 0;
        KEST_LOG_BARE(LOG_ERR, KEST_FN_FMT "szLinkPath = %s ,link value = %s , errno=%m", KEST_FN_ARGS(KEST_SRC), link, "");
        KEST_SET_ERROR(KEST_SERVICE_ERR_LINK);
        return -1;
    }
    const std::string value(buf, static_cast<std::size_t>(n));
    std::string vol = parent_of(value);
    // The database services sit one level deeper: <volume>/@database/<name>.
    const auto last = vol.find_last_of('/');
    // "/volume1/@database/mysql" first gives "/volume1/@database", then "/volume1".
    if (last != std::string::npos && vol.compare(last + 1, std::string::npos, "@database") == 0)
        vol = parent_of(vol);
    // The >= leaves room for the NUL. On failure nothing is written, so the outputs stay empty.
    if (value.size() >= static_cast<std::size_t>(cbTarget) || vol.size() >= static_cast<std::size_t>(cbVolume)) {
        errno = ENAMETOOLONG;
        KEST_LOG_BARE(LOG_ERR, KEST_FN_FMT "szLinkPath = %s ,link value = %s , errno=%m", KEST_FN_ARGS(KEST_SRC), link,
                      value.c_str());
        KEST_SET_ERROR(KEST_SERVICE_ERR_LINK);
        return -1;
    }
    std::snprintf(target, static_cast<std::size_t>(cbTarget), "%s", value.c_str());
    std::snprintf(volume, static_cast<std::size_t>(cbVolume), "%s", vol.c_str());
    struct stat st {};
    // 1 only when the target exists and is a directory. A dangling link gives 0 with target and
    // volume already filled.
    return ::stat(value.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? 1 : 0;
}

}  // namespace

extern "C" int KESTServiceVolumeGetByLink(const char *szLink, char *szTarget, int cbTarget, char *szVolume,
                                          int cbVolume) noexcept {
    if (!szLink || !szTarget || !szVolume || cbTarget <= 0 || cbVolume <= 0) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    // Emptied first so that every early return of the helper leaves both outputs as "".
    szTarget[0] = szVolume[0] = '\0';
    return KEST_GUARDED(-1, volume_get_by_link(szLink, szTarget, cbTarget, szVolume, cbVolume));
}
