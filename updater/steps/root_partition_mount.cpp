/*
 * Makes sure a mount point exists and has the given device mounted on it. Both steps go through
 * shell commands, and the result is the shell's exit code. If the point is already mounted from
 * exactly that device string, mount is skipped and the step succeeds.
 */
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "steps/analysis_internal.h"
#include "kestfs.h"

using namespace kest::updt;

namespace {

bool mounted_from(const char *device, const char *mount_point) {
    FS_INFO *info = nullptr;
    // Anything but a return of 1 with a non-null info counts as not mounted, which leads to a
    // mount attempt.
    if (FSInfoGet(mount_point, &info) != 1 || !info) return false;
    // The match is an exact string comparison, so another name for the same device does not match.
    const bool same = std::strcmp(info->szDevice, device) == 0;
    FSInfoFree(info);
    return same;
}

}  // namespace

extern "C" int UPDTRootPartitionMount(const char *szDevice, const char *szMountPoint) noexcept {
    if (!szDevice || !szMountPoint) {
        KEST_LOG_ERR("bad parameters");
        return -1;
    }
    try {
        int code = shell_exit_code(std::string("/bin/mkdir -p ") + szMountPoint + " > /dev/null 2>&1");
        // A failed mkdir is tolerated when the directory is already there.
        if (code != 0 && !is_directory(szMountPoint)) {
            KEST_LOG_ERR("fail to make directory :%s", szMountPoint);
            return code;
        }
        if (mounted_from(szDevice, szMountPoint)) {
            KEST_LOG_ERR("already mounted. dev=%s, path=%s", szDevice, szMountPoint);
            return 0;
        }
        code = shell_exit_code(std::string("/bin/mount ") + szDevice + " " + szMountPoint);
        if (code != 0)
            KEST_LOG_ERR("mount root partition failed. devPath=%s, path=%s", szDevice, szMountPoint);
        return code;
    } catch (const std::bad_alloc &) {
        KEST_SET_ERROR(KLIB_ERR_OUT_OF_MEMORY);
        return -1;
    }
}
