/*
 * Force-unmounts the given mount point by running "/bin/umount -f" through the shell helper,
 * returning its exit code, or -1.
 */
#include <new>
#include <string>

#include "steps/analysis_internal.h"

extern "C" int UPDTUmount(const char *szMountPoint) noexcept {
    if (!szMountPoint) {
        KEST_LOG_ERR("bad parameters");
        return -1;
    }
    try {
        return kest::updt::shell_exit_code(std::string("/bin/umount -f ") + szMountPoint);
    } catch (const std::bad_alloc &) {
        KEST_SET_ERROR(KLIB_ERR_OUT_OF_MEMORY);
        return -1;
    }
}
