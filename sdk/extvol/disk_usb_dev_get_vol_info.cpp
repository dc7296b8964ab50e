// A whole USB disk by its first mount.
#include <errno.h>
#include <syslog.h>

#include <cstdio>
#include <string>

#include "ext_vol_internal.h"
#include "kestdisk.h"
#include "kestextvol.h"
#include "kestguard.hpp"

namespace {

using namespace kest::sdk::volume::ext;

constexpr char kFunction[] = "KESTDiskUSBDevGetVolInfo";

int usb_dev_get_vol_info(const char *szDev, KEST_EXT_VOL_INFO *pInfo) {
    if (szDev == nullptr || pInfo == nullptr || !plain_device_name(szDev)) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    // Filled locally and copied out only at the end, so *pInfo is untouched on every -1 return.
    KEST_EXT_VOL_INFO info{};
    uint64_t sizeMiB = 0;
    unsigned char sector[512];
    // An unreadable size or first sector marks the volume as an error, but the rest is still
    // filled in.
    if (KESTDiskUSBGetInfo(szDev, &sizeMiB) != 0 || KESTReadOneSectorFromDev(szDev, 0, sector) != 0) {
        info.status = KEST_EXT_VOL_ERROR;
    }
    std::vector<Mount> mounts;
    if (!whole_disk_mount_lines(mounts, kFunction)) return -1;
    // A mounted disk is described by its first mount.
    if (const Mount *m = first_mount(mounts, szDev)) {
        whole_disk_mount(*m, info);
        std::string name, path;
        // A share named for the device and mount point wins; otherwise the share is derived from
        // the mount itself.
        if (map_share(kUsbWords, szDev, m->point, name, path)) {
            put(info.szShareName, name);
            put(info.szSharePath, path);
        } else {
            whole_disk_share(kUsbWords, szDev, *m, info);
        }
        // A mount point without a number gives "USB Disk " with nothing after it.
        const int n = volume_number(m->point, kUsbWords.root);
        std::snprintf(info.szDescription, sizeof info.szDescription, "USB Disk %s",
                      n >= 0 ? std::to_string(n).c_str() : "");
    } else {
        int number = -1;
        // An unmounted disk takes the number its guid keeps in the USB map.
        if (KESTDiskDevGetPostfixNumber(szDev, &number, 4) == 0 && number >= 0) {
            std::snprintf(info.szDescription, sizeof info.szDescription, "USB Disk %d", number);
        } else {
            KEST_LOG_ERR("Dev:%s cannot find PostfixNumber.\n", szDev);
            // Without a kept number, the disk is shown as crashed and marked as an error.
            put(info.szDescription, "USB Crashed disk");
            info.status = KEST_EXT_VOL_ERROR;
        }
    }
    *pInfo = info;
    // 0 means the info was filled, even when its status is an error.
    return 0;
}

}  // namespace

extern "C" KLIB_API int KESTDiskUSBDevGetVolInfo(const char *szDev, KEST_EXT_VOL_INFO *pInfo) noexcept {
    return KEST_GUARDED(-1, usb_dev_get_vol_info(szDev, pInfo));
}
