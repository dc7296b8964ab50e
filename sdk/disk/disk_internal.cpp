// Private helpers of the disk module.
#include "disk_internal.h"

#include <cstdio>
#include <cstring>

#include "kestcore.h"

namespace kest::disk {

const char *skip_dev(const char *path) {
    return std::strncmp(path, "/dev/", 5) == 0 ? path + 5 : path;
}

const char *base_name(const char *path) {
    const char *slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

// raidDev is chosen only when KLIBCConfSupportRaid returns exactly 1; any other value selects
// plainDev.
int device_path_copy(char *out, int cbOut, const char *raidDev, const char *plainDev) {
    const char *dev = KLIBCConfSupportRaid() == 1 ? raidDev : plainDev;
    const int n = std::snprintf(out, static_cast<size_t>(cbOut), "%s", dev);
    // Truncation clears out[0] unconditionally, so callers must pass cbOut > 0, as both callers
    // check first.
    if (n >= cbOut) {
        out[0] = '\0';
        return KLIB_ERR_BUF_TOO_SMALL;
    }
    return 0;
}

}  // namespace kest::disk
