#include <signal.h>

#include <cerrno>
#include <cstring>

#include "kestcore.h"
#include "kestdiag.hpp"
#include "kestguard.hpp"
#include "kestproc.hpp"
#include "kestrun.hpp"
#include "kestservice.h"

namespace {

// The command name the kernel gives KEST_DDNS_DAEMON.
constexpr char kDaemonComm[] = "ddnsd";

// What the HUPs once ran as shell lines; the log still names them so.
constexpr char kHeartbeatHup[] = "/bin/kill -HUP `cat " KEST_HEARTBEAT_PID_FILE "`";

int rc_script(const char *verb) {
    const kest::Result r = kest::run(kest::Argv{{KEST_DDNS_RC_SCRIPT, verb}});
    if (r.ok(kest::Policy::AnyNonZeroFails)) return 0;
    KEST_SET_ERROR(KLIB_ERR_CHILD_FAILED);
    return r.exit_code();
}

// A pid file holding 0 or -1 would signal a process group or every process:
// the core signals only a pid of 1 or more.
int hup(const char *pid_file) { return KLIBCProcSignalByPidFile(pid_file, SIGHUP) == 0 ? 0 : -1; }

int daemon_action(int action) {
    int ret = 0;
    switch (action) {
        case 2:
        case 3:
            ret = rc_script("restart");
            break;
        case 1:
        case 4: {
            // Root's ddnsd, as the kernel names it: anyone may start a
            // process whose arguments name the daemon. A listing that cannot
            // be made is no "not running": the action fails rather than
            // claim there was nothing to do.
            const int listed = kest::root_process_running(kDaemonComm);
            if (listed == 0) return 0;
            if (listed < 0) {
                KEST_LOG_ERR("no process listing: %s", std::strerror(errno));
                KEST_SET_ERROR(KLIB_ERR_READ_FAILED);
                ret = -1;
                break;
            }
            if (action == 1) {
                ret = rc_script("stop");
                break;
            }
            if (const int hb = hup(KEST_HEARTBEAT_PID_FILE); hb != 0)
                KEST_LOG_ERR("failed to [%s], ret=%d", kHeartbeatHup, hb);
            ret = hup(KEST_DDNS_PID_FILE);
            break;
        }
        default:
            return 1;
    }
    if (ret == 0) return 1;
    KEST_LOG_FN(LOG_ERR, KEST_SRC, ": Failed to do action %d on DDNS daemon, return value=%d", action, ret);
    return -1;
}

}  // namespace

extern "C" int KESTServiceDDNSDaemonAction(int action) noexcept {
    return KEST_GUARDED(-1, daemon_action(action));
}
