/*
 * Stops or starts the rsync daemon and the network backup daemon through their rc.d scripts. Then,
 * when the defaults file sets supportssh to "yes", it starts or restarts sshd.
 */
#include <cstring>

#include "servicectl_internal.h"

using namespace kest::sdk::service;

extern "C" int KESTNetBkpService(int action) noexcept {
    if (action != KEST_SERVICE_STOP && action != KEST_SERVICE_START) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    const char *word = action == KEST_SERVICE_STOP ? "stop" : "start";
    // Only -1 counts as failure, so a script that ran and exited non-zero still passes. A failed
    // rsyncd script leaves the backup daemon untouched.
    if (run_rc("S84rsyncd.sh", word) < 0 || run_rc("S85kestnetbkpd.sh", word) < 0) return -1;

    char ssh[16] = "";
    // An absent key (rc 0) fails too, after both daemons have already been acted on.
    if (KLIBCFileGetKeyValue(KLIB_INFO_DEFAULTS_FILE, "supportssh", ssh, sizeof ssh, 0) <= 0) {
        KEST_SET_ERROR(KLIB_ERR_READ_FAILED);
        return -1;
    }
    // Exact, case-sensitive match, unlike is_yes.
    if (std::strcmp(ssh, "yes") != 0) return 0;
    // rsync over SSH: stopping the backup service must not take SSH away.
    return run_rc("S95sshd.sh", action == KEST_SERVICE_START ? "start" : "restart") < 0 ? -1 : 0;
}
