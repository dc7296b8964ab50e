#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "kestcoreptr.hpp"
#include "steps/analysis_internal.h"
#include "kestdisk.h"
#include "kestfs.h"
#include "kestvolume.h"

using namespace kest::updt;

namespace {

// Owns a string list that the core may move while it grows.
// An internal data volume with more than twice the packages' size free; 0
// when one is found or none is mounted, else UPDT_ERR_NO_SPACE.
int data_volume_check(int64_t packageKB) {
    // The size comes from the patch: doubled without overflow.
    const int64_t needKB = packageKB > INT64_MAX / 2 ? INT64_MAX : 2 * packageKB;
    kest::ListPtr paths(KLIBCSzListAlloc(1024));
    const KEST_FS_PATH_FILTER filter{"/volume", KEST_FS_FILTER_RW};
    if (!paths || KESTFSPathEnum(&filter, kest::inout(paths)) != 0) {
        KEST_LOG_ERR("Failed to enumerate file system path, errno=%d \n", KLIBCErrorGet());
        return UPDT_ERR_NO_SPACE;
    }
    const KLIB_SZ_LIST *raw = paths.get();

    int internal = 0, external = 0;
    bool satisfied = false;
    for (int i = 0; i < raw->nItem && !satisfied; ++i) {
        const char *path = raw->items[i];
        KEST_VOL_PATH vol{};
        if (KESTVolumePathParse(path, &vol) != 1 || vol.type != KEST_VOL_TYPE_INTERNAL) {
            ++external;
            continue;
        }
        ++internal;
        const uint64_t availKB = KESTFSGetFSAvailSize(path) / 1024;
        if (availKB > static_cast<uint64_t>(needKB)) satisfied = true;
    }
    if (internal == 0) return 0;
    KEST_LOG_ERR("[%s] Find [%d] internal volume, external volume count= [%d]", "CheckPackageSize", raw->nItem,
                 external);
    if (satisfied) return 0;
    char text[160];
    std::snprintf(text, sizeof text,
                  "Insufficient capacity for update. Please make sure the volume has at least %.2f MB available.",
                  static_cast<double>(needKB / 1024 + 1));
    extramsg_set(text);
    return UPDT_ERR_NO_SPACE;
}

// The installed system on the disks, for a network installation: readable
// or not there at all, and not newer than the patch.
int installed_system_check(const UPDT_PATCH_VERSION *patch) {
    char device[32] = "";
    if (KESTDiskSysDevicePathGet(device, sizeof device) != 0 ||
        UPDTRootPartitionMount(device, UPDT_ROOT_MOUNT_POINT) != 0) {
        KEST_LOG_ERR("fail to mount root partition at %s", UPDT_ROOT_MOUNT_POINT);
        return UPDT_ERR_ROOT_MOUNT;
    }
    UPDT_SYSTEM_VERSION installed{};
    int error = 0;
    // Disks without a readable system take any patch.
    if (UPDTSystemVersionGet(UPDT_ROOT_MOUNT_POINT, &installed, &error) != 0) return 0;
    if (UPDTVersionCheck(&installed, patch, 1, 1, &error) != 0) return error;
    return 0;
}

int analyse(int network_install, UPDT_PATCH_VERSION *out) {
    std::memset(out, 0, sizeof *out);
    int error = 0;
    std::unique_ptr<char, decltype(&std::free)> dir(::getcwd(nullptr, 0), &std::free);
    if (!dir) {
        KEST_LOG_ERR("the file [%s]", UPDT_PATCH_VERSION_FILE);
        return UPDT_ERR_PATCH_VERSION;
    }
    // Before any step opens one of them.
    if (const int bad = patch_files_check(dir.get()); bad != 0) return bad;
    if (UPDTPatchVersionGet(dir.get(), out, &error) != 0) return error;

    if (!UPDTSysPartitionSpaceCheck(out->extractsize)) {
        extramsg_set(
            "System volume is insufficient to extract upgrade patch, please backup all files and restore to "
            "factory default.");
        return UPDT_ERR_NO_SPACE;
    }

    UPDT_SYSTEM_VERSION running{};
    if (UPDTSystemVersionGet("/", &running, &error) != 0) return error;
    if (UPDTVersionCheck(&running, out, network_install, 0, &error) != 0) return error;

    if (std::strncmp(running.unique, out->unique, UPDT_UNIQUE_MAX) != 0) {
        KEST_LOG_ERR("Org Unique = [%s], New Unique=[%s]", running.unique, out->unique);
        return UPDT_ERR_UNIQUE_DIFFERS;
    }

    // A negative size would pass for room on any volume.
    if (out->packageextractsize < 0) {
        KEST_LOG_ERR("bad parameters");
        return UPDT_ERR_PATCH_VERSION;
    }
    const int room = data_volume_check(out->packageextractsize);
    KEST_LOG_ERR("%s, err=%d", "CheckPackageSize", room == 0 ? 0 : -1);
    if (room != 0) return room;

    if (network_install) return installed_system_check(out);
    return 0;
}

}  // namespace

extern "C" int CheckPackageSize(int blNetworkInstall, UPDT_PATCH_VERSION *pVersion) noexcept {
    if (!pVersion) {
        KEST_LOG_ERR("bad parameters");
        return UPDT_ERR_PATCH_VERSION;
    }
    int result = UPDT_ERR_PATCH_VERSION;
    try {
        result = analyse(blNetworkInstall, pVersion);
    } catch (const std::bad_alloc &) {
        KEST_SET_ERROR(KLIB_ERR_OUT_OF_MEMORY);
    }
    // Mounted or not: a network installation's earlier check may have left it.
    UPDTUmount(UPDT_ROOT_MOUNT_POINT);
    return result;
}
