/*
 * Tears down the logical volume found for a PV together with its snapshots. Each mounted snapshot
 * is force-unmounted, its mount point is removed and its device is lvremoved. Then the LV, its
 * volume group and finally the PV itself are removed. The mount table is read whole and closed
 * before any unmount runs. Most step failures are only logged; -1 comes only from a null PV, an
 * unreadable mount table or an LV path without a usable slash.
 */
#include <mntent.h>
#include <unistd.h>

#include <string>
#include <string_view>
#include <vector>

#include "kestfd.hpp"
#include "kestguard.hpp"
#include "kestsleep.hpp"
#include "lvm_internal.h"

using namespace kest::sdk::lvm;

namespace {

constexpr char kProcMounts[] = "/proc/mounts";

void logged_action(const Args &args) {
    if (!action(args)) KEST_LOG_ERR("Failed to %s", command_text(args).c_str());
}

int rm_lv_path(const char *szPV) {
    KEST_CHECK_PTR(szPV, -1);
    char lv_path[256];
    // A PV with no LV path is not an error: nothing is removed and 0 is returned.
    if (KESTLvmGetLvPath(szPV, lv_path, sizeof lv_path) != 0) return 0;

    // The LV's snapshots are mounted from "<LV path>s...".
    const std::string prefix = std::string(lv_path) + "s";
    struct Mount {
        std::string source, dir;
    };
    std::vector<Mount> mounts;
    {
        kest::UniqueMntFile f(::setmntent(kProcMounts, "re"));
        if (!f) {
            KEST_LOG_ERR("Failed to open %s", kProcMounts);
            KEST_SET_ERROR(KLIB_ERR_OPEN_FAILED);
            return -1;
        }
        while (const struct mntent *m = ::getmntent(f.get())) {
            // aufs mounts are skipped even when their source matches the prefix.
            if (std::string_view(m->mnt_type) == "aufs") continue;
            if (std::string_view(m->mnt_fsname).starts_with(prefix)) mounts.push_back({m->mnt_fsname, m->mnt_dir});
        }
    }
    for (const Mount &m : mounts) {
        logged_action({kUmount, "-f", "-k", m.dir});
        // Waits one second after each unmount before removing its mount point.
        kest::sleep_ms(1000);
        if (::rmdir(m.dir.c_str()) != 0) KEST_LOG_ERR("Failed to rmdir(%s)", m.dir.c_str());
        if (device_path_ok(m.source)) logged_action({kLvremove, "-f", m.source});
    }

    logged_action({kLvremove, "-f", lv_path});
    const std::string_view lv(lv_path);
    const std::size_t slash = lv.rfind('/');
    // Example: "/dev/vg1/lv1" has its last slash at 8, which gives the VG "/dev/vg1". A path with
    // no slash, or only a leading one, fails here after its LV removal was already attempted.
    if (slash == std::string_view::npos || slash == 0) {
        KEST_LOG_ERR("szLVPath=[%s]", lv_path);
        KEST_SET_ERROR(KLIB_ERR_BAD_PATH);
        return -1;
    }
    const std::string vg(lv.substr(0, slash));
    // KESTLvmVgRemove runs the command itself; this command text is built only for the log.
    if (KESTLvmVgRemove(vg.c_str()) != 0) KEST_LOG_ERR("Failed to %s", command_text({kVgremove, "-f", vg}).c_str());
    logged_action({kPvremove, "-f", szPV});
    return 0;
}

}  // namespace

extern "C" int KESTLvmRmLvPath(const char *szPV) noexcept { return KEST_GUARDED(-1, rm_lv_path(szPV)); }
