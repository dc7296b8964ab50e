// Whether the kernel reports a disk as running.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "disk_internal.h"
#include "kestdiag.hpp"
#include "kestguard.hpp"

namespace {

// Reads /sys/block/<name>/device/state, where name is the path with a leading "/dev/" removed, so
// "/dev/sdc" reads /sys/block/sdc/device/state. Null, a missing file or an empty read all give 0.
int is_running(const char *szDevPath) {
    if (szDevPath == nullptr) return 0;
    const std::string state =
        std::string("/sys/block/") + kest::disk::skip_dev(szDevPath) + "/device/state";
    kest::UniqueFile f(std::fopen(state.c_str(), "r"));
    if (!f) return 0;
    char line[32] = {};
    if (std::fgets(line, sizeof line, f.get()) == nullptr) return 0;
    // Only seven characters are compared, so the line's trailing newline does not matter.
    return std::strncmp(line, "running", 7) == 0 ? 1 : 0;
}

}  // namespace

extern "C" KLIB_API int KESTDiskIsRunning(const char *szDevPath) noexcept {
    return KEST_GUARDED(0, is_running(szDevPath));
}
