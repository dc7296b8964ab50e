/*
 * Copies the GRUB loader and the EFI startup script onto the factory boot partition when the
 * running build is no newer than kLastOldBuild. The partition is unlocked only around the copies.
 * A missing source file stands in for a build just past the limit, so that copy is skipped. The
 * result adds UPDT_BOOTLOADER_COPIED and UPDT_EFI_STARTUP_COPIED for each copy made. A failure is
 * logged and simply adds nothing, as does a missing build number or a failed mount.
 */
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "internal.h"
#include "kestrun.hpp"
#include "kestguard.hpp"

namespace {

constexpr char kVersionFile[] = "/etc.defaults/VERSION";
// Systems newer than this already carry the EFI files; a missing patch file
// counts as this build and so disables its copy.
constexpr long kLastOldBuild = 2215;

}  // namespace

namespace {

int updtboot_loader_update() {
    const bool loader_present = ::access(UPDT_BOOTLOADER_FILE, F_OK) == 0;
    if (!loader_present) KEST_LOG_ERR("GRUB upgrade needed file does not exist");
    const bool script_present = ::access(UPDT_EFI_STARTUP_FILE, F_OK) == 0;
    if (!script_present) KEST_LOG_ERR("Efi startup script upgrade needed file does not exist");

    char build[1024] = {};
    if (KLIBCFileGetKeyValue(kVersionFile, "buildnumber", build, sizeof build, 0) <= 0) {
        KEST_LOG_ERR("Failed to get build number");
        return 0;
    }
    const long installed = std::strtol(build, nullptr, 10);
    // Build 2100 with the loader present gives 2100, so the loader is copied. Without the loader,
    // 2216 exceeds 2215 and the copy is skipped.
    const long loader_build = loader_present ? installed : kLastOldBuild + 1;
    const long script_build = script_present ? installed : kLastOldBuild + 1;

    if (KESTBootFactoryPartitionUnlock() != 0) {
        KEST_LOG_ERR("Failed to mount factory partition");
        return 0;
    }
    int result = 0;
    char cmd[512];
    // mkdir runs first so cp has a directory to copy into. If mkdir fails, cp never runs and r
    // keeps the mkdir failure for the log.
    if (loader_build <= kLastOldBuild) {
        std::snprintf(cmd, sizeof cmd, "/bin/mkdir -p %s/%s", KEST_BOOT_MOUNT_POINT, UPDT_BOOTLOADER_DIR);
        kest::Result r = kest::run(kest::Shell{cmd}, kest::updt::quiet_child());
        if (r.ok(kest::Policy::AnyNonZeroFails)) {
            std::snprintf(cmd, sizeof cmd, "/bin/cp -af %s %s/%s", UPDT_BOOTLOADER_FILE, KEST_BOOT_MOUNT_POINT,
                          UPDT_BOOTLOADER_DIR);
            r = kest::run(kest::Shell{cmd}, kest::updt::quiet_child());
        }
        if (r.ok(kest::Policy::AnyNonZeroFails)) {
            result = UPDT_BOOTLOADER_COPIED;
        } else {
            KEST_LOG_ERR("Failed to update GRUB, Error[%d]", r.shell_code());
        }
    }
    if (script_build <= kLastOldBuild) {
        std::snprintf(cmd, sizeof cmd, "/bin/cp -af %s %s/", UPDT_EFI_STARTUP_FILE, KEST_BOOT_MOUNT_POINT);
        const kest::Result r = kest::run(kest::Shell{cmd}, kest::updt::quiet_child());
        if (r.ok(kest::Policy::AnyNonZeroFails)) {
            result += UPDT_EFI_STARTUP_COPIED;
        } else {
            KEST_LOG_ERR("Failed to update EFI startup script, Error[%d]", r.shell_code());
        }
    }
    // This runs even after failed copies, so the partition is never left mounted with the hold
    // still taken.
    if (KESTBootFactoryPartitionLock() != 0) KEST_LOG_ERR("Failed to unlock boot partition");
    return result;
}

}  // namespace

extern "C" int UPDTBootLoaderUpdate(void) noexcept { return KEST_GUARDED(-1, updtboot_loader_update()); }
