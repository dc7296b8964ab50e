/*
 * Finds which unit a disk belongs to. It enumerates the units, then searches each unit's device
 * list for the exact path. It names the unit "<model>-<unit index>" and returns the disk's
 * position in that list. The enumerated list is freed on every path, whether found or not.
 */
#include <cstdio>
#include <cstring>

#include "ebox_internal.h"
#include "kesthw.h"
#include "kesttext.hpp"

extern "C" int KESTExternalDiskEUnitNameGet(const char *szDiskPath, char *szName, int cbName) noexcept {
    KEST_CHECK_PTR(szDiskPath, -1);
    KEST_CHECK_PTR(szName, -1);
    KEST_CHECK_ARG(0 < cbName, -1);
    if (KESTExternalEUnitIsSupported() != 1) {
        KEST_SET_ERROR(KLIB_ERR_NOT_SUPPORTED);
        return -1;
    }
    KEST_EBOX_HOST_INFO *units = nullptr;
    int position = -1;
    bool listed = false;
    // A negative count keeps the enumeration's own error; 0 leaves no units to search.
    const int found = KESTEBoxHostInfoEnum(&units);
    if (found > 0) {
        for (KEST_EBOX_HOST_INFO *u = units; u; u = u->pNext) {
            // The search is by whole entries, so "/dev/sdb1" does not match "/dev/sdb".
            const int at = KLIBCSzListFind(u->pDeviceList, szDiskPath);
            if (at < 0) continue;
            listed = true;
            const char *model = u->handle.ops.modelNameGet ? u->handle.ops.modelNameGet(&u->handle) : "Unknown";
            // The maker's prefix is not part of the unit's name.
            if (kest::text::starts_with(model, "Kestrava-")) model += 9;
            // For model "EQ1620" in unit 2, the name becomes "EQ1620-2".
            const int n = std::snprintf(szName, static_cast<std::size_t>(cbName), "%s-%u", model,
                                        static_cast<unsigned>(u->unitIndex));
            // A name that does not fit is cleared rather than left cut short, and the position
            // stays -1.
            if (n < 0 || n >= cbName) {
                szName[0] = '\0';
                KEST_SET_ERROR(KLIB_ERR_BUF_TOO_SMALL);
            } else {
                position = at;
            }
            break;
        }
    }
    KESTEBoxHostInfoListFree(units);
    // A partition path is in no list either: the lists hold whole disks.
    if (!listed && found >= 0) KEST_SET_ERROR(KLIB_ERR_NOT_FOUND);
    return position;
}
