// A whole eSATA disk by its first mount; its share is the eSATA share that
// lies under the mount point.
#include <errno.h>
#include <stdio.h>
#include <syslog.h>

#include <string>

#include "ext_vol_internal.h"
#include "kestcoreptr.hpp"
#include "kestdisk.h"
#include "kestextvol.h"
#include "kestguard.hpp"
#include "kestshare.h"

namespace {

using namespace kest::sdk::volume::ext;

// The public name under which whole_disk_mount_lines logs failures.
constexpr char kFunction[] = "KESTSATAGetVolInfo";

// The first eSATA share whose path begins with the mount point.
bool share_under(const std::string &point, KEST_EXT_VOL_INFO &info) {
    kest::ListPtr names(KLIBCSzListAlloc(BUFSIZ));
    if (!names) {
        KEST_LOG_ERR("KLIBCSzListAlloc(BUFSIZ) failed");
        return false;
    }
    if (KESTShareEnum(kest::inout(names), KEST_SHARE_ENUM_ESATA) < 0) return false;
    for (int i = 0; i < names->nItem; ++i) {
        const char *name = KLIBCSzListGet(names.get(), i);
        KESTSHARE *share = nullptr;
        // A share that cannot be read is logged and skipped, not treated as a failure.
        if (KESTShareGet(name, &share) != 0 || share == nullptr) {
            KEST_LOG_ERR("KESTShareGet(%s) failed.(%X)", name, static_cast<unsigned>(KLIBCErrorGet()));
            continue;
        }
        // The test is a plain text prefix on the share path; the first match wins, and the record
        // is freed before returning.
        const bool under = share->szPath != nullptr && std::string_view(share->szPath).starts_with(point);
        if (under) {
            put(info.szShareName, share->szName);
            put(info.szSharePath, share->szPath);
        }
        KESTShareFree(share);
        if (under) return true;
    }
    return false;
}

int sata_get_vol_info(const char *szDev, KEST_EXT_VOL_INFO *pInfo) {
    if (szDev == nullptr || pInfo == nullptr || !plain_device_name(szDev)) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    // Built in a zeroed local so the caller's record changes only at the final copy.
    KEST_EXT_VOL_INFO info{};
    unsigned char sector[512];
    // An unreadable first sector marks the record as error, but the mount is still read.
    if (KESTReadOneSectorFromDev(szDev, 0, sector) != 0) info.status = KEST_EXT_VOL_ERROR;
    put(info.szDescription, "External SATA Disk");
    std::vector<Mount> mounts;
    // A failed /proc/mounts read returns -1 before *pInfo is written.
    if (!whole_disk_mount_lines(mounts, kFunction)) return -1;
    if (const Mount *m = first_mount(mounts, szDev)) {
        whole_disk_mount(*m, info);
        // The eSATA share found under the mount point wins; the kSataWords rules apply only when
        // none matches.
        if (!share_under(m->point, info)) whole_disk_share(kSataWords, szDev, *m, info);
    } else {
        int number = -1;
        // With no mount, a disk with no postfix number for eSATA type 2 is marked error; the
        // record is still returned with 0.
        if (KESTDiskDevGetPostfixNumber(szDev, &number, 2) != 0 || number < 0) {
            KEST_LOG_ERR("Dev:%s cannot find PostfixNumber.\n", szDev);
            info.status = KEST_EXT_VOL_ERROR;
        }
    }
    *pInfo = info;
    return 0;
}

}  // namespace

extern "C" KLIB_API int KESTSATAGetVolInfo(const char *szDev, KEST_EXT_VOL_INFO *pInfo) noexcept {
    return KEST_GUARDED(-1, sata_get_vol_info(szDev, pInfo));
}
