/*
 * Loads every service configuration file from the system directory, the package directory or both,
 * as the flags choose, onto one list through KESTServiceConfGet. Each directory is scanned in name
 * order. Files that fail to load are skipped and not counted. A directory that cannot be scanned
 * adds nothing, so the result is the number of files loaded, which may be 0.
 */
#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "service_conf_internal.h"

namespace {

// Reads every entry of dir but "." and ".." onto *list; the number read, or
// -1 (0x2A00) when the directory cannot be scanned.
int read_dir(const char *dir, KEST_SERVICE_CONF **list) {
    dirent **entries = nullptr;
    // alphasort fixes the read order; because KESTServiceConfGet prepends, the last name read ends
    // up at the head of the list.
    const int n = ::scandir(dir, &entries, nullptr, alphasort);
    if (n < 0) {
        KEST_SET_ERROR(KLIB_ERR_CHILD_FAILED);
        return -1;
    }
    int read = 0;
    for (int i = 0; i < n; ++i) {
        const char *name = entries[i]->d_name;
        if (std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0) {
            char path[4096];
            // A path that snprintf would cut at 4096 bytes is skipped rather than read truncated.
            if (std::snprintf(path, sizeof path, "%s/%s", dir, name) < static_cast<int>(sizeof path) &&
                KESTServiceConfGet(path, list) == 0)
                ++read;
        }
        // Each entry is freed whether or not it was read.
        std::free(entries[i]);
    }
    std::free(entries);
    return read;
}

}  // namespace

extern "C" int KESTServiceConfEnum(KEST_SERVICE_CONF **ppList, int flags) noexcept {
    if (!ppList || (flags & (KEST_SERVICE_CONF_DIR_SYSTEM | KEST_SERVICE_CONF_DIR_PACKAGE)) == 0) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    int total = 0;
    // max turns an unscannable directory's -1 into 0, so one failing directory does not cancel the
    // other's count.
    if (flags & KEST_SERVICE_CONF_DIR_SYSTEM) total += std::max(0, read_dir(KEST_SERVICE_CONF_SYSTEM_DIR, ppList));
    if (flags & KEST_SERVICE_CONF_DIR_PACKAGE) total += std::max(0, read_dir(KEST_SERVICE_CONF_PACKAGE_DIR, ppList));
    return total;
}
