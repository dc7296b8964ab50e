/* The appliance's network services: the one road to stop, start, restart
 * and reload its daemons, and the helpers of the services it drives (FTP
 * and SFTP, AFP and Time Machine, network backup, the DDNS daemon and
 * PPPoE).
 *
 * C-compatible. Operations return -1 on failure and leave the reason in the
 * error state of kestcore. */
#ifndef KESTSERVICE_H
#define KESTSERVICE_H

#include "kestcore.h"
#include "kestplugin.h"

KLIB_BEGIN_DECLS

/* Service control, FTP and SFTP, AFP, network backup. */



/* The DDNS daemon and PPPoE. */

#define KEST_DDNS_RC_SCRIPT      "/usr/kest/etc/rc.d/S09DDNS.sh"
#define KEST_DDNS_DAEMON         "/usr/kest/sbin/ddnsd"
#define KEST_DDNS_PID_FILE       "/var/run/ddnsd.pid"
#define KEST_HEARTBEAT_PID_FILE  "/var/run/heartbeatd.pid"
#define KEST_PPPOE_CONF_FILE     "/etc/ppp/pppoe.conf"
#define KEST_PAP_SECRETS_FILE    "/etc/ppp/pap-secrets"

/* The PPPoE link's adapter and account. */
typedef struct {
    char eth[16];      /* the adapter, "eth0" */
    char user[256];    /* the account's user name as typed ('#' unescaped) */
    char password[32];
} KEST_PPPOE_CONF;

/* Tells the DDNS daemon: action 1 stops it, 2 and 3 restart it (through its
 * rc script), 4 sends SIGHUP to the heartbeat daemon and then to ddnsd
 * through their pid files (a pid below 1 signals nobody). 1 done (also for
 * any other action, which does nothing); 0 when stopping or signalling a
 * daemon that is not running (nothing is run); -1 when the script or the
 * daemon's signal failed. */
KLIB_API int KESTServiceDDNSDaemonAction(int action) KLIB_NOEXCEPT;

/* Switches the PPPoE link on (1) or off (0) and records it as
 * `pppoe_enable` in /etc/kestinfo.conf. 0; 19 when the start command ended
 * with status 19; -1 otherwise (0x0D00 for another value). A failed start
 * leaves `pppoe_enable` "no". */
KLIB_API int KESTServicePPPoESet(int op) KLIB_NOEXCEPT;

/* Stores the adapter and user in KEST_PPPOE_CONF_FILE (`ETH`, `USER` with
 * each '#' written "\#") and the user and password in
 * KEST_PAP_SECRETS_FILE, which is never readable by others, not even while
 * it is written. A CR or LF in any field is refused with 0x0D00 before
 * anything is written. 0 or -1. */
KLIB_API int KESTServicePPPoEConfSet(KEST_PPPOE_CONF conf) KLIB_NOEXCEPT;

/* Reads the stored setting into *pConf (zeroed first). No stored user gives
 * empty user and password; a user without a secrets line an empty
 * password. 0, or -1 (0x0D00 for NULL, no `ETH`, no secrets file). */
KLIB_API int KESTServicePPPoEConfGet(KEST_PPPOE_CONF *pConf) KLIB_NOEXCEPT;

/* 1 when PPPoE is enabled and an adsl-connect process runs, else 0. With
 * clear set, an enabled link that does not run is recorded disabled; a link
 * not enabled whose connection still runs is stopped. Holds the kestinfo
 * lock (exclusive with clear, else shared; 5 seconds). -1 on a lock, read,
 * listing or write failure. */
KLIB_API int KESTServicePPPoEIsRunning(int clear) KLIB_NOEXCEPT;

/* KESTServicePPPoEIsRunning(1). */
KLIB_API int KESTServicePPPoEIsRunningClear(void) KLIB_NOEXCEPT;



KLIB_END_DECLS

#endif
