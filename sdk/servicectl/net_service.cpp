/*
 * Runs the daemons' rc scripts for a mask of services in one fixed order while holding the
 * service-manager lock, with the "service" plug-ins run around it when an event record is given.
 * Each row of kRows answers one request bit, either through a generic plan of script words,
 * restart style, reload method and success rule, or through a handler of its own. run_rows ORs
 * together the bits the rows report, which follow their own layout, not the request mask's. The
 * database group also runs daemons that have rows of their own, so those rows step aside when the
 * database bit is requested.
 */
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <initializer_list>

#include "kestdomain.h"
#include "kestplugin.h"
#include "kestsleep.hpp"
#include "servicectl_internal.h"
#include "kestproc.hpp"

using namespace kest::sdk::service;

namespace {

// Lock request for the service-manager lock; KLIBCFileUnlock later takes only the bare
// KLIB_LOCK_SRVMGR.
constexpr unsigned kSrvMgrLock = KLIB_LOCK_SRVMGR | 2u | 4u;

// Any action other than 1 to 3 maps to "reload", which printing_row passes to its scripts as is.
const char *action_word(int action) {
    switch (action) {
    case KEST_SERVICE_STOP: return "stop";
    case KEST_SERVICE_START: return "start";
    case KEST_SERVICE_RESTART: return "restart";
    default: return "reload";
    }
}

// A script's run counts when it ended normally, or only when it exited 0.
enum class Counts { Ran, Succeeded };
// Ran accepts any non-negative return from run_rc, Succeeded only 0; for example, a return of 1
// counts under Ran but not under Succeeded.
bool counts(int rc, Counts rule) { return rule == Counts::Ran ? rc >= 0 : rc == 0; }

// How a plain daemon row restarts and reloads.
enum class Restart {
    Word,          // the script with "restart"
    StopThenStart  // stop, and start when the stop ran
};
enum class Reload {
    None,
    Restart,   // the script with "restart"
    Hup,       // the script with "hup"
    PidFile,   // SIGHUP to the pid of pid_file
    Exportfs,  // exportfs -ar while nfsd runs
};

struct Row;
using Handler = unsigned (*)(unsigned mask, int action);

// One row of the fixed order: a plain daemon row, or a handler of its own.
struct Row {
    unsigned bit;
    bool only_without_db;
    Handler handler;
    const char *script;
    Restart restart;
    Reload reload;
    const char *pid_file;
    // The bit reported when the row counts as done; it uses a different layout from bit, for
    // example crond's request 0x8 reports 0x4000.
    unsigned result;
    Counts rule;
};

// Carries out a generic row. Stop and start pass their own word to the script. Restart uses
// "restart", or a stop followed by a start when the stop ran. Reload follows r.reload: None
// reports nothing, the pid-file and exportfs reloads decide success themselves, and the rest go
// through r.rule.
unsigned plain_row(const Row &r, int action) {
    int rc = -1;
    switch (action) {
    case KEST_SERVICE_STOP:
    case KEST_SERVICE_START: rc = run_rc(r.script, action_word(action)); break;
    case KEST_SERVICE_RESTART:
        if (r.restart == Restart::Word) {
            rc = run_rc(r.script, "restart");
        } else {
            rc = run_rc(r.script, "stop");
            if (rc >= 0) rc = run_rc(r.script, "start");
        }
        break;
    default:
        switch (r.reload) {
        case Reload::None: return 0;
        case Reload::Restart: rc = run_rc(r.script, "restart"); break;
        case Reload::Hup: rc = run_rc(r.script, "hup"); break;
        case Reload::PidFile: return KLIBCProcSignalByPidFile(r.pid_file, SIGHUP) == 0 ? r.result : 0;
        case Reload::Exportfs: {
            // Without a process listing the reload is not done, and not
            // reported as done. The server's threads are root's "nfsd"; a
            // user's process may call itself "[nfsd]".
            const int nfsd = kest::root_process_running("nfsd");
            if (nfsd < 0) {
                KEST_SET_ERROR(KLIB_ERR_READ_FAILED);
                return 0;
            }
            // No nfsd running means there is nothing to re-export, which counts as done.
            if (nfsd == 0) return r.result;
            rc = run_program("/usr/sbin/exportfs", "-ar");
            break;
        }
        }
        break;
    }
    return counts(rc, r.rule) ? r.result : 0;
}

// Stop counts only on exit 0; start reports 0x1 whatever the script returns; restart counts by the
// start alone. Reload needs at least one transport and a running daemon, then sends HUP to afpd
// through its pid file and to papd by name.
unsigned afp_row(unsigned, int action) {
    switch (action) {
    case KEST_SERVICE_STOP: return run_rc("S81atalk.sh", "stop") == 0 ? 0x1 : 0;
    case KEST_SERVICE_START: run_rc("S81atalk.sh", "start"); return 0x1;
    case KEST_SERVICE_RESTART:
        run_rc("S81atalk.sh", "stop");
        return run_rc("S81atalk.sh", "start") == 0 ? 0x1 : 0;
    default:
        if (KESTAfpUtilQueryNetwork() <= 0 || KESTAfpUtilIsRunning() != 1) return 0;
        if (KLIBCProcSignalByPidFile(KEST_AFPD_PID_FILE, SIGHUP) != 0) return 0;
        return run_program("/usr/bin/killall", "-HUP", "papd") == 0 ? 0x1 : 0;
    }
}

unsigned smb_row(unsigned, int action) {
    unsigned result = 0;
    switch (action) {
    case KEST_SERVICE_STOP:
    case KEST_SERVICE_START:
        // Counts when the script ran; restart reports 0x4 if either its stop or its start ran.
        if (run_rc("S80samba.sh", action_word(action)) >= 0) result = 0x4;
        break;
    case KEST_SERVICE_RESTART:
        if (run_rc("S80samba.sh", "stop") >= 0) result = 0x4;
        if (run_rc("S80samba.sh", "start") >= 0) result = 0x4;
        break;
    default:
        // Reload signals only when Samba is enabled, and reports 0x4 if either nmbd or smbd took
        // the signal.
        if (KESTWinSambaIsEnabled() == 1) {
            if (KLIBCProcSignalByPidFile("/var/run/nmbd.pid", SIGHUP) == 0) result = 0x4;
            if (KLIBCProcSignalByPidFile("/var/run/smbd.pid", SIGHUP) == 0) result = 0x4;
        }
        break;
    }
    // The web file manager caches which shares a domain user may see.
    if (action != KEST_SERVICE_STOP) KESTWinValidShareCacheRemove();
    return result;
}

unsigned ftp_row(unsigned, int action) {
    switch (action) {
    case KEST_SERVICE_STOP: return run_rc("S99ftpd.sh", "stop") >= 0 ? 0x8 : 0;
    case KEST_SERVICE_START:
        if (KESTServiceFtpdIsEnabled() != 1) return 0;
        return run_rc("S99ftpd.sh", "start") >= 0 ? 0x8 : 0;
    case KEST_SERVICE_RESTART:
        // Restart kills the ftpd processes by name instead of running the script's stop. It starts
        // again only when the kill did not fail and FTP is enabled, after a one-second wait.
        if (kill_named("ftpd") < 0 || KESTServiceFtpdIsEnabled() != 1) return 0;
        kest::sleep_ms(1000);
        return run_rc("S99ftpd.sh", "start") >= 0 ? 0x8 : 0;
    default:
        if (KESTServiceFtpdIsEnabled() != 1) return 0;
        return run_program("/usr/bin/killall", "-HUP", "ftpd") == 0 ? 0x8 : 0;
    }
}

unsigned sftp_row(unsigned, int action) {
    // Maps KLIBNetService's actions 1 to 4 onto the SFTP action numbers; run_rows only passes 1 to
    // 4, so the index stays inside the table.
    static const int kSftpAction[] = {0, KEST_SFTP_STOP, KEST_SFTP_START, KEST_SFTP_RESTART, KEST_SFTP_RELOAD};
    return KESTFtpUtilSftpService(kSftpAction[action]) == 0 ? 0x10000000 : 0;
}

unsigned no_daemon_800(unsigned, int) { return 0x1000; }

unsigned no_daemon_200(unsigned, int action) {
    return action == KEST_SERVICE_STOP || action == KEST_SERVICE_START ? 0x40 : 0;
}

// The databases and the daemons that use them, stopped from the users down
// and started from the databases up.
struct DbMember {
    const char *script;
    unsigned result;
};
constexpr DbMember kSurveillance{"S82surveillance.sh", 0x10000};
constexpr DbMember kDms{"S86kestdms.sh", 0x100};
constexpr DbMember kIndexd{"S66kestindexd.sh", 0x2000};
constexpr DbMember kLogd{"S23kestlogd.sh", 0x200000};
constexpr DbMember kPgsql{"S20pgsql.sh", 0x20};
constexpr DbMember kMysql{"S21mysql.sh", 0x10};
// Users are stopped first to last and started last to first, so logd starts first and surveillance
// last.
constexpr DbMember kUsers[] = {kSurveillance, kDms, kIndexd, kLogd};
constexpr DbMember kDatabases[] = {kPgsql, kMysql};

// Runs word on each member, front to back or back to front, and ORs in the result bits of those
// whose script ran.
unsigned run_members(const DbMember *begin, const DbMember *end, const char *word, bool forward) {
    unsigned result = 0;
    const std::ptrdiff_t n = end - begin;
    for (std::ptrdiff_t i = 0; i < n; ++i) {
        const DbMember &m = forward ? begin[i] : begin[n - 1 - i];
        if (run_rc(m.script, word) >= 0) result |= m.result;
    }
    return result;
}

unsigned db_group(unsigned, int action) {
    const DbMember *users_end = kUsers + 4, *db_end = kDatabases + 2;
    switch (action) {
    case KEST_SERVICE_STOP:
        return run_members(kUsers, users_end, "stop", true) | run_members(kDatabases, db_end, "stop", true);
    case KEST_SERVICE_START:
        return run_members(kDatabases, db_end, "start", true) | run_members(kUsers, users_end, "start", false);
    // Restart and reload alike stop the users, restart the databases and start the users again;
    // only the restart and start results are reported.
    default:
        run_members(kUsers, users_end, "stop", true);
        return run_members(kDatabases, db_end, "restart", true) | run_members(kUsers, users_end, "start", false);
    }
}

unsigned netbkp_row(unsigned, int action) {
    // Restart and reload report nothing; stop and start run the daemons only when network backup
    // is enabled.
    if (action == KEST_SERVICE_STOP) {
        // Running backup tasks end before their daemons go.
        if (::access("/usr/kest/bin/backup_taskcancel_all", F_OK) == 0)
            run_program("/usr/kest/bin/backup_taskcancel_all");
        if (KESTNetBkpIsEnabled() == 1 && KESTNetBkpService(KEST_SERVICE_STOP) == 0) return 0x80;
        return 0;
    }
    if (action == KEST_SERVICE_START && KESTNetBkpIsEnabled() == 1 && KESTNetBkpService(KEST_SERVICE_START) == 0)
        return 0x80;
    return 0;
}

unsigned printing_row(unsigned, int action) {
    unsigned result = 0;
    // Both print scripts run with the action's word; 0x800 is reported when either exits 0.
    for (const char *script : {"S55cupsd.sh", "S56gcpd.sh"})
        if (run_rc(script, action_word(action)) == 0) result |= 0x800;
    return result;
}

unsigned recovery_markers(unsigned, int action) {
    if (action == KEST_SERVICE_STOP) {
        ::unlink("/tmp/do_recover.chk");
        ::unlink("/tmp/do_recover_status.chk");
    }
    return 0;
}

// Handler rows leave the plain-row fields unused; daemon rows default to Counts::Ran, no pid file
// and no database exclusion.
constexpr Row handler_row(unsigned bit, Handler h, bool only_without_db = false) {
    return Row{bit, only_without_db, h, nullptr, Restart::Word, Reload::None, nullptr, 0, Counts::Ran};
}
constexpr Row daemon_row(unsigned bit, const char *script, Restart restart, Reload reload, unsigned result,
                         Counts rule = Counts::Ran, bool only_without_db = false, const char *pid_file = nullptr) {
    return Row{bit, only_without_db, nullptr, script, restart, reload, pid_file, result, rule};
}

// The fixed order of the rows.
constexpr Row kRows[] = {
    handler_row(0x1, afp_row),
    handler_row(0x4, smb_row),
    handler_row(0x10, ftp_row),
    handler_row(0x4000000, sftp_row),
    daemon_row(0x2, "S86kestdms.sh", Restart::Word, Reload::Restart, 0x100, Counts::Ran, true),
    handler_row(0x800, no_daemon_800, true),
    daemon_row(0x1000, "S66kestindexd.sh", Restart::Word, Reload::Restart, 0x2000, Counts::Ran, true),
    handler_row(0x20, db_group),
    handler_row(0x100, netbkp_row),
    daemon_row(0x80000000u, "S97apache-sys.sh", Restart::Word, Reload::PidFile, 0x200, Counts::Ran, false,
               "/var/run/httpd-sys.pid"),
    daemon_row(0x40, "S97apache-user.sh", Restart::Word, Reload::PidFile, 0x200, Counts::Ran, false,
               "/var/run/httpd-user.pid"),
    daemon_row(0x400000, "S97apache-webdav.sh", Restart::Word, Reload::PidFile, 0x200, Counts::Ran, false,
               "/var/run/httpd-webdav.pid"),
    handler_row(0x200, no_daemon_200, true),
    handler_row(0x400, printing_row),
    daemon_row(0x8, "S04crond.sh", Restart::StopThenStart, Reload::PidFile, 0x4000, Counts::Ran, false,
               "/var/run/crond.pid"),
    daemon_row(0x80, "S77kestmkthumbd.sh", Restart::StopThenStart, Reload::None, 0x8000),
    daemon_row(0x4000, "S88kestmkflvd.sh", Restart::StopThenStart, Reload::None, 0x20000),
    daemon_row(0x2000, "S82surveillance.sh", Restart::StopThenStart, Reload::None, 0x10000, Counts::Ran, true),
    daemon_row(0x8000, "S83nfsd.sh", Restart::Word, Reload::Exportfs, 0x40000),
    handler_row(0x10000, recovery_markers),
    daemon_row(0x20000, "S99avahi.sh", Restart::Word, Reload::None, 0x80000),
    daemon_row(0x40000, "S13kestrelayd.sh", Restart::Word, Reload::Hup, 0x100000),
    daemon_row(0x80000, "S23kestlogd.sh", Restart::Word, Reload::None, 0x200000, Counts::Succeeded),
    daemon_row(0x100000, "S78iscsitrg.sh", Restart::Word, Reload::None, 0x400000),
    daemon_row(0x800000, "S11nslcd.sh", Restart::Word, Reload::None, 0x1000000),
    daemon_row(0x2000000, "S10slapd.sh", Restart::Word, Reload::None, 0x8000000),
};

// Actions outside 1 to 4 run nothing and give 0. A row runs when its bit is in mask, unless it is
// marked only_without_db and KEST_SERVICE_DB is also requested. For example, mask 0x22 runs
// db_group, which covers the dms script, and skips the dms row.
unsigned run_rows(unsigned mask, int action) {
    if (action < KEST_SERVICE_STOP || action > KEST_SERVICE_RELOAD) return 0;
    unsigned result = 0;
    for (const Row &r : kRows) {
        if (!(mask & r.bit)) continue;
        if (r.only_without_db && (mask & KEST_SERVICE_DB)) continue;
        result |= r.handler ? r.handler(mask, action) : plain_row(r, action);
    }
    return result;
}

// What a change of the network concerns.
unsigned widened(unsigned mask, int event) {
    // An IP change adds AFP, SMB, Avahi, relayd and iSCSI (0x160005); a hostname change adds AFP,
    // SMB and Avahi (0x20005).
    if (event & KEST_SERVICE_EVENT_IP) mask |= 0x160005;
    if (event & KEST_SERVICE_EVENT_HOSTNAME) mask |= 0x20005;
    if (event & KEST_SERVICE_EVENT_MTU) mask |= 0x7c7fd7fd;
    return mask;
}

// Publishes the three event flags as 0 or 1, the action and the current result to the plug-ins. It
// is called before the PRE run and again, with the final result, before POST.
void set_plugin_args(KEST_SERVICE_EVENT &run) {
    KESTPluginSetArgInt(&run.plugin, "SERVICE_IP_CHANGE", (run.event & KEST_SERVICE_EVENT_IP) ? 1 : 0);
    KESTPluginSetArgInt(&run.plugin, "SERVICE_HOSTNAME_CHANGE", (run.event & KEST_SERVICE_EVENT_HOSTNAME) ? 1 : 0);
    KESTPluginSetArgInt(&run.plugin, "SERVICE_MTU_CHANGE", (run.event & KEST_SERVICE_EVENT_MTU) ? 1 : 0);
    KESTPluginSetArgInt(&run.plugin, "SERVICE_DAEMON_ACTION", run.action);
    KESTPluginSetArgInt(&run.plugin, "RESULT", run.result);
}

}  // namespace

extern "C" int KLIBNetService(int mask, int action, KEST_SERVICE_EVENT *pEvent) noexcept {
    // Without an event record the event is 0, so a zero mask is rejected; with one, a zero mask
    // passes when the event is not 0 and widens it.
    const int event = pEvent ? pEvent->event : 0;
    if (mask == 0 && event == 0) {
        KEST_LOG_FN_COLON(LOG_ERR, "KLIBNetService", " bad parameter");
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    if (KLIBCFileLock(kSrvMgrLock, 5) != 0) {
        KEST_LOG_FN_COLON(LOG_ERR, "KLIBNetService", "lock failed");
        return -1;
    }

    // A local copy: only event is taken from the caller, and the caller's record is never written.
    KEST_SERVICE_EVENT run;
    std::memset(&run, 0, sizeof run);
    run.event = event;
    run.action = action;
    unsigned wanted = static_cast<unsigned>(mask);
    int result = 0;
    bool plugins_ready = true;
    if (pEvent) {
        // Plug-ins run whenever a record is passed; if their init fails, no row runs and the call
        // returns -1.
        if (KESTPluginInit("service", "service", &run.plugin) != 0) {
            KEST_LOG_ERR("Fail to do plugin init" KEST_ERR_FMT, KEST_ERR_ARGS);
            plugins_ready = false;
            result = -1;
        } else {
            set_plugin_args(run);
            if (KESTPluginAction(KEST_PLUGIN_PRE, &run.plugin) != 0)
                KEST_LOG_ERR("Fail to execute service plugin (PRE)");
            wanted = widened(wanted, event);
        }
    }
    if (plugins_ready) result = static_cast<int>(run_rows(wanted, action));

    // The lock is released before the POST plug-ins run, and an unlock failure does not change the
    // result.
    KLIBCFileUnlock(KLIB_LOCK_SRVMGR);

    if (pEvent) {
        // The error state left by the rows is saved and restored, so the plug-in calls cannot
        // overwrite it.
        const int kept = KLIBCErrorGet();
        run.result = result;
        set_plugin_args(run);
        if (KESTPluginAction(KEST_PLUGIN_POST, &run.plugin) != 0)
            KEST_LOG_ERR("Fail to execute service plugin (POST)");
        if (KESTPluginExit(&run.plugin) != 0) KEST_LOG_ERR("Fail to do plugin exit" KEST_ERR_FMT, KEST_ERR_ARGS);
        KEST_SET_ERROR(kept);
    }
    return result;
}
