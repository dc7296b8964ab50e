#include <unistd.h>

#include <cstring>

#include "internal.h"
#include "kestrun.hpp"
#include "kesthw.h"
#include "kestguard.hpp"

namespace {

// Turns RC power back off where the staging switched it on. false (logged)
// when that cannot be done or known.
bool rcpower_restore() {
    KEST_LOG_ERR("Recover the RCpower setting");
    char value[16] = {};
    if (KLIBCFileGetKeyValue(KLIB_INFO_FILE, "enableRCPower", value, sizeof value, 0) <= 0) {
        KEST_LOG_ERR("Failed to get RCPower status...");
        return false;
    }
    if (std::strcmp(value, "no") == 0) {
        if (KESTExternalHWCommandSend(KEST_HW_CMD_RCPOWER_OFF, 0, nullptr) != 0) {
            KEST_LOG_ERR("Failed to set RCPower off");
            return false;
        }
        KEST_LOG_ERR("Set RCPower off");
    }
    if (::unlink(UPDT_RCPOWER_MARKER_FILE) != 0) {
        KEST_LOG_ERR("Can't remove %s", UPDT_RCPOWER_MARKER_FILE);
        return false;
    }
    return true;
}

}  // namespace

namespace {

int updtbios_rollback() {
    int result = 0;
    if (!rcpower_restore()) {
        KEST_LOG_ERR("fail to rollback bios");
        result = -1;
    }
    // The staged image goes whatever became of RC power: left in place, the
    // firmware would apply the new BIOS under the restored system.
    KEST_LOG_ERR("Remove new bios ROM");
    if (!kest::run(kest::Shell{"/bin/rm -f " KEST_BOOT_MOUNT_POINT "/" UPDT_BIOS_ROM_FILE}, kest::updt::quiet_child())
             .ok(kest::Policy::OnlyShellStartFails)) {
        KEST_LOG_ERR("Fail to remove new bios ROM");
        KEST_LOG_ERR("fail to rollback bios");
        result = -1;
    }
    return result;
}

}  // namespace

extern "C" int UPDTBiosRollback(void) noexcept { return KEST_GUARDED(-1, updtbios_rollback()); }
