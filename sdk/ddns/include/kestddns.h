/* Dynamic-DNS provider settings: one section per provider in
 * /etc/ddns.conf, read by a DDNS daemon outside this library, which reports
 * the addresses it sees in /tmp/ddns.info and its work per provider in
 * /tmp/ddns.status and /tmp/ddns.lastupdated. The pseudo-provider
 * "Temp.Provider" (an account being tried out) lives alone in /tmp/ddns.tmp.
 *
 * Both settings files hold passwords: a new one is made mode 0600, and
 * /tmp/ddns.tmp is made afresh each time (what is at its name is removed,
 * never followed).
 *
 * C-compatible. Operations return -1 on failure and leave the reason in the
 * error state of kestcore. */
#ifndef KESTDDNS_H
#define KESTDDNS_H

#include "kestcore/defs.h"

KLIB_BEGIN_DECLS

#define KEST_DDNS_CONF_FILE        "/etc/ddns.conf"
#define KEST_DDNS_TMP_FILE         "/tmp/ddns.tmp"
#define KEST_DDNS_INFO_FILE        "/tmp/ddns.info"
#define KEST_DDNS_STATUS_FILE      "/tmp/ddns.status"
#define KEST_DDNS_LASTUPDATED_FILE "/tmp/ddns.lastupdated"
#define KEST_DDNS_TEMP_PROVIDER    "Temp.Provider"

/* One provider's setting. Callers clear the whole record first. */
typedef struct {
    char service[8];          /* "true" or "false": the provider is in use */
    char provider[16];        /* the provider's name */
    char reserved[16];        /* neither read nor written here */
    char hostname[128];       /* the host name registered */
    char username[257];
    char passwd[129];
    char net[16];             /* "LAN", "PPPOE" or "MANUAL": the address's source */
    char ip[16];              /* the address, IPv4 text */
    char enable_heartbeat[8]; /* "yes" or "no" */
    char status[64];          /* the daemon's last report, "-" when none */
    char lastupdated[20];     /* the daemon's last update, "-" when none */
} KEST_DDNS_CONF;

/* Fills *pConf from section szName (of /tmp/ddns.tmp for "Temp.Provider").
 * Without a service key the provider is in use when `ddns_update` is "yes"
 * and `ddns_select` names it in /etc/kestinfo.conf; without net it is "LAN";
 * the address of LAN and PPPOE comes from /tmp/ddns.info. 1 found, 0 when
 * the section is absent or empty, -1 (0x0D00 for NULL; the code of a
 * section that cannot be read; 0x2000 for a MANUAL setting without ip, which
 * stays). A section missing hostname, username, passwd or enable_heartbeat
 * is deleted with KESTDDNSConfigDel, and -1 with 0x2000. */
KLIB_API int KESTDDNSConfigGet(const char *szName, KEST_DDNS_CONF *pConf) KLIB_NOEXCEPT;

/* Writes *pConf as section szName; an empty service deletes the section
 * instead (0). A net that is none of LAN, PPPOE and MANUAL is taken as the
 * address itself and stored as MANUAL. "Temp.Provider" replaces
 * /tmp/ddns.tmp whole and leaves /etc/ddns.conf alone. A CR or LF in the name
 * or a field is refused with 0x0D00 before anything changes. 0 or -1
 * (0x0D00 for NULL, else the code of the file write that failed). */
KLIB_API int KESTDDNSConfigSet(const char *szName, const KEST_DDNS_CONF *pConf) KLIB_NOEXCEPT;

/* Copies the address keyed szKey ("IP_LAN" or "IP_PPPOE") of /tmp/ddns.info
 * into szIp. 1 found; 0 with "0.0.0.0" copied when not; -1 with 0x0D00 for
 * NULL or a size below 1. */
KLIB_API int KESTDDNSIpGet(const char *szKey, char *szIp, int cbIp) KLIB_NOEXCEPT;

/* Removes provider szName: its keys in /tmp/ddns.status and
 * /tmp/ddns.lastupdated (where they exist), then its section of
 * /etc/ddns.conf. A failed key removal is logged and ends it there; what
 * failed is told only by the error state (0x0D00 for NULL). */
KLIB_API void KESTDDNSConfigDel(const char *szName) KLIB_NOEXCEPT;

KLIB_END_DECLS

#endif
