/*
 * Stores a copy type's destination share name, then notifies. An empty name sends SIGUSR2 to
 * scemd. Otherwise, while a copy is being applied, scemd learns whether the copied data fits the
 * new share's volume; with no copy in progress the camera detector runs.
 */
#include <signal.h>
#include <sys/statfs.h>

#include <cstdint>

#include "kestguard.hpp"
#include "kestrun.hpp"
#include "share_internal.h"

namespace {

using namespace kest::sdk::share;

// Tells scemd whether the copy in progress fits into the new destination.
void notify(const UsbCopyKeys &keys, const KESTSHARE *share) {
    char dev[64] = {};
    // A device value in the applying file marks a copy in progress, and its path key names the
    // data being copied.
    if (KLIBCFileGetKeyValue(KEST_USBCOPY_APPLYING_FILE, keys.dev, dev, sizeof dev, 0) > 0 && dev[0]) {
        char data[4096] = {};
        if (KLIBCFileGetKeyValue(KEST_USBCOPY_APPLYING_FILE, keys.path, data, sizeof data, 0) <= 0 || !data[0])
            return;
        struct statfs dst{}, src{};
        // A share with no path, or a volume that cannot be measured, sends no signal.
        if (!share->szPath || ::statfs(share->szPath, &dst) != 0 || ::statfs(data, &src) != 0) return;
        // Used source bytes are total minus available blocks times block size: 1000 blocks with
        // 400 available at 4096 bytes gives 2457600.
        const auto used = static_cast<std::uint64_t>(src.f_blocks - src.f_bavail) * static_cast<std::uint64_t>(src.f_bsize);
        const auto free = static_cast<std::uint64_t>(dst.f_bavail) * static_cast<std::uint64_t>(dst.f_bsize);
        // SIGUSR2 when the data does not fit (used at least free), SIGUSR1 when it does.
        USBCopyScemdNotify(used >= free ? SIGUSR2 : SIGUSR1);
        return;
    }
    // No copy in progress: the camera check looks for a device itself.
    kest::Options opt;
    opt.input = kest::Input::DevNull;
    opt.output = kest::Output::DevNull;
    opt.errors = kest::Errors::DevNull;
    // The detector's exit is ignored, and all its streams go to /dev/null.
    kest::run(kest::Argv{{"/usr/kest/bin/kestusbcam", "--detect"}}, opt);
}

int set_dest_folder(int type, const KESTSHARE *share) {
    const UsbCopyKeys *keys = usb_copy_keys(type);
    // The name goes into a key="value" line: only a share name may.
    if (!keys || (share && share->szName && *share->szName && !BlKLIBIsShareName(share->szName))) {
        KEST_LOG_ERR("Bad parameter");
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    // A null share or name stores the empty string, which clears the destination.
    const char *name = share && share->szName ? share->szName : "";
    // The name is stored before notifying, so a failed write notifies nobody.
    if (KLIBCINFOSetKeyValue(keys->folder, name) != 0) return -1;
    if (*name)
        notify(*keys, share);
    else
        USBCopyScemdNotify(SIGUSR2);
    return 0;
}

}  // namespace

extern "C" int USBCopySetDestFolder(int type, const KESTSHARE *pShare) noexcept {
    return KEST_GUARDED(-1, set_dest_folder(type, pShare));
}
