#include <cstring>
#include <string>

#include "internal.h"
#include "kestrun.hpp"
#include "kesthw.h"

namespace {

// RC power must be on while the second revision applies a BIOS; switched on
// only where it is normally off, with the marker telling the rollback.
void rcpower_on() {
    KEST_LOG_ERR("Enable RC Power");
    char value[16] = {};
    if (KLIBCFileGetKeyValue(KLIB_INFO_FILE, "enableRCPower", value, sizeof value, 0) <= 0) {
        KEST_LOG_ERR("Failed to get RCPower status...");
        return;
    }
    if (std::strcmp(value, "no") != 0) return;
    KEST_LOG_ERR("Set RCpower on");
    if (KESTExternalHWCommandSend(KEST_HW_CMD_RCPOWER_ON, 0, nullptr) != 0) {
        KEST_LOG_ERR("Failed to set RCPower to on");
        return;
    }
    if (KLIBCFileTouch(UPDT_RCPOWER_MARKER_FILE) != 0) KEST_LOG_ERR("Fail to touch file for enable RCPower");
}

int stage(const char *rom, const char *revision) {
    if (KESTBootPartitionUnlock() != 0) {
        KEST_LOG_ERR("Failed to mount boot partition");
        return 0;
    }
    // The image's name is only ever an argument.
    const kest::Result copied =
        kest::run(kest::Argv{{"/bin/cp", "-af", rom, KEST_BOOT_MOUNT_POINT "/" UPDT_BIOS_ROM_FILE}}, kest::updt::quiet_child());
    int result = 1;
    // Any non-zero status fails, also a copy ended by a signal.
    if (!copied.ok(kest::Policy::AnyNonZeroFails)) {
        KEST_LOG_ERR("Failed to move bios rom, Err[%d]", copied.shell_code());
        result = copied.wait_status();
    }
    KEST_LOG_ERR("Current HW Revision=%s", revision);
    if (std::strcmp(revision, "r2") == 0) rcpower_on();
    if (KESTBootPartitionLock() != 0) KEST_LOG_ERR("Failed to unlock boot partition");
    return result;
}

}  // namespace

extern "C" int UPDTBiosRomStage(const char *szRomFile, const char *szHwRevision) noexcept {
    KEST_CHECK_PTR(szRomFile, 0);
    KEST_CHECK_PTR(szHwRevision, 0);
    try {
        return stage(szRomFile, szHwRevision);
    } catch (...) {
        return 0;
    }
}
