#include <strings.h>
#include <sys/file.h>

#include "kestguard.hpp"
#include "kestrun.hpp"
#include "service_pppoe_internal.h"
#include "kestproc.hpp"

namespace {

using namespace kest::sdk::service;

constexpr int kLockSeconds = 5;

// 1 when root's adsl-connect runs, 0 when none does, -1 when the processes
// cannot be listed. Anyone's process may be started under that name.
int connection_listed() {
    const int n = kest::root_process_running(kPPPoEConnect);
    if (n < 0) KEST_SET_ERROR(KLIB_ERR_READ_FAILED);
    return n;
}

int state_under_lock(int clear) {
    char enable[64] = "";
    const int got = KLIBCFileGetKeyValue(KLIB_INFO_FILE, kPPPoEEnableKey, enable, sizeof enable, 0);
    if (got == 0) return 0;
    if (got < 0) return -1;
    if (::strcasecmp(enable, "yes") != 0) {
        // Disabled, yet a connection still runs: bring it down.
        if (connection_listed() > 0) kest::run(kest::Shell{kPPPoEStopLine});
        return 0;
    }
    const int listed = connection_listed();
    if (listed != 0) return listed;
    if (clear && KLIBCINFOSetKeyValue(kPPPoEEnableKey, "no") != 0) return -1;
    return 0;
}

int is_running(int clear) {
    const unsigned lock = KLIB_LOCK_KESTINFO | (clear ? LOCK_EX : LOCK_SH) | LOCK_NB;
    if (KLIBCFileLock(lock, kLockSeconds) != 0) return -1;
    int ret;
    try {
        ret = state_under_lock(clear);
    } catch (...) {
        KLIBCFileUnlock(KLIB_LOCK_KESTINFO);
        throw;
    }
    if (KLIBCFileUnlock(KLIB_LOCK_KESTINFO) != 0) ret = -1;
    return ret;
}

}  // namespace

extern "C" int KESTServicePPPoEIsRunning(int clear) noexcept {
    return KEST_GUARDED(-1, is_running(clear));
}
