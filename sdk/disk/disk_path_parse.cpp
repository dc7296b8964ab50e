// Which container and slot a disk path names, and which partition.
#include <string>

#include "disk_internal.h"
#include "kestdiag.hpp"
#include "kestebox.h"
#include "kesthw.h"
#include "kestguard.hpp"

namespace {

// A port type of 0 from KESTExternalDiskPortCheck means an unknown device. The partition number is
// taken from the name with "/dev/" stripped, and its -1 is passed on. The result is built in a
// local record and copied to *pPath only at the end, so *pPath is untouched on failure.
int path_parse(const char *szPath, KEST_DISK_PATH *pPath) {
    KEST_CHECK_PTR(szPath, -1);
    KEST_CHECK_PTR(pPath, -1);
    const int portType = KESTExternalDiskPortCheck(szPath);
    if (portType == 0) {
        KEST_LOG_ERR("bad paramters: unknown device, disk path: %s", szPath);
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    const char *name = kest::disk::skip_dev(szPath);
    char disk[KEST_DISK_PATH_MAX];
    const int partition = KESTDiskPartitionNumGet(name, disk, sizeof disk);
    if (partition < 0) return -1;

    KEST_DISK_PATH out{};
    out.partition = partition;
    int container = KESTDiskPortTypeToContainer(portType);
    if (container == KEST_DISK_CONTAINER_EUNIT) {
        // Units list whole disks: a partition path is found in none (index 0).
        const std::string dev = std::string("/dev/") + name;
        char unit[64];
        out.index = 1 + KESTExternalDiskEUnitNameGet(dev.c_str(), unit, sizeof unit);
    } else {
        // Outside expansion units the index comes from one letter: the third character after "sd",
        // otherwise the first. So "sdc1" gives 'c'-'a'+1 = 3, and "sdaa" gives 1.
        const bool sd = name[0] == 's' && name[1] == 'd';
        const char letter = sd ? name[2] : name[0];
        out.index = letter - 'a' + 1;
    }
    // An unmapped port type is logged, not failed, and is recorded as internal. Its index came
    // from the letter branch, since -1 is not the expansion-unit container.
    if (container < 0) {
        KEST_LOG_ERR("Unknown diskType");
        container = KEST_DISK_CONTAINER_INTERNAL;
    }
    out.container = container;
    out.unit = 0;
    *pPath = out;
    return 0;
}

}  // namespace

extern "C" KLIB_API int KESTDiskPathParse(const char *szPath, KEST_DISK_PATH *pPath) noexcept {
    return KEST_GUARDED(-1, path_parse(szPath, pPath));
}
