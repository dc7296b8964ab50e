// Private helpers of the disk module.
#include "disk_internal.h"

#include <cstring>

namespace kest::disk {

namespace {
int no_unit(const char *) { return -1; }
}  // namespace

EUnitPositionFn g_eunit_position = no_unit;

const char *skip_dev(const char *path) {
    return std::strncmp(path, "/dev/", 5) == 0 ? path + 5 : path;
}

const char *base_name(const char *path) {
    const char *slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

}  // namespace kest::disk
