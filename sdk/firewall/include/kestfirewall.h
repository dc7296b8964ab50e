/* The firewall's services and rules: the list of known services with their
 * ports (a built-in table and the services.d definition files), the rule
 * files of /etc/firewall, one per network adapter, and their reload.
 *
 * C-compatible. Operations return -1 on failure and leave the reason in the
 * error state of kestcore. */
#ifndef KESTFIREWALL_H
#define KESTFIREWALL_H

#include "kestcore.h"
#include "kestservice.h"

KLIB_BEGIN_DECLS

#define KEST_FIREWALL_RULES_DIR "/etc/firewall"
#define KEST_FIREWALL_SCRIPT    "/usr/kest/etc/rc.d/S01iptables.sh"

/* One direction of a service: its protocol (1 tcp, 2 udp, 3 both) and its
 * port items, "%d" or "%d-%d". */
typedef struct {
    int protocol;
    KLIB_SZ_LIST *ports;
} KEST_FW_PORTS;

/* One known service. Title and description are either translated (the
 * <section>:<key> pairs) or given as text. */
typedef struct _KEST_FW_SERVICE {
    char name[64];
    int supported;    /* its support key says yes, or it has none */
    int port_forward; /* the router may forward its ports */
    char title_section[64];
    char title_key[128];
    char title[128];
    char desc_section[64];
    char desc_key[128];
    char desc[128];
    KEST_FW_PORTS dst;
    KEST_FW_PORTS src; /* ports NULL when the service has no source ports */
    struct _KEST_FW_SERVICE *next;
} KEST_FW_SERVICE;

/* Builds the list of known services onto *ppList: the 25 built-in ones,
 * then those of both services.d directories, each pushed at the head (the
 * list starts with the last services.d service and ends with "telnet"). A
 * service whose ports cannot be found is left out. The number of entries
 * pushed (free the list with KESTFirewallServiceListFree), or -1 with
 * 0x0D00 for a NULL list. */
KLIB_API int KESTFirewallServiceEnum(KEST_FW_SERVICE **ppList) KLIB_NOEXCEPT;
/* The first entry named szName (case-sensitive), kept in the list; NULL
 * with 0x2000 when there is none, 0x0D00 for NULL arguments. */
KLIB_API KEST_FW_SERVICE *KESTFirewallServiceFind(KEST_FW_SERVICE *pList, const char *szName) KLIB_NOEXCEPT;
/* Frees the entries with their port lists; NULL allowed. */
KLIB_API void KESTFirewallServiceListFree(KEST_FW_SERVICE *pList) KLIB_NOEXCEPT;
/* 1, 2 or 3 unchanged; anything else 0. */
KLIB_API int KESTFirewallProtoMap(int protocol) KLIB_NOEXCEPT;

/* The port routines of the built-in services whose ports are settings of
 * /etc/kestinfo.conf: each adds its port items to *ppPorts (allocated when
 * NULL) and returns 0, leaving it without items when the service is off;
 * -1 when a setting cannot be read (its reader's code; 0x0D00 for NULL). */
KLIB_API int KESTFirewallDmsPortGet(KLIB_SZ_LIST **ppPorts) KLIB_NOEXCEPT;
KLIB_API int KESTFirewallDmsHttpsPortGet(KLIB_SZ_LIST **ppPorts) KLIB_NOEXCEPT;
KLIB_API int KESTFirewallHttpExtraPortGet(KLIB_SZ_LIST **ppPorts) KLIB_NOEXCEPT;
KLIB_API int KESTFirewallWebdavPortGet(KLIB_SZ_LIST **ppPorts) KLIB_NOEXCEPT;
KLIB_API int KESTFirewallWebdavsPortGet(KLIB_SZ_LIST **ppPorts) KLIB_NOEXCEPT;
KLIB_API int KESTFirewallFtpPortGet(KLIB_SZ_LIST **ppPorts) KLIB_NOEXCEPT;
KLIB_API int KESTFirewallMfpPortGet(KLIB_SZ_LIST **ppPorts) KLIB_NOEXCEPT;
KLIB_API int KESTFirewallIpcamPortGet(KLIB_SZ_LIST **ppPorts) KLIB_NOEXCEPT;
/* 1: the firewall takes port ranges. */
KLIB_API int KESTFirewallPortRangeIsSupported(void) KLIB_NOEXCEPT;

/* One rule of an adapter's rule file ([RULE_<id>]). */
typedef struct _KEST_FW_RULES {
    int id;
    int enabled;     /* 0 or 1 */
    char source[128];
    char *ports;     /* a port text, or "SYS:" and service names */
    int protocol;    /* at least 1 */
    int allow;
    struct _KEST_FW_RULES *next;
} KEST_FW_RULES;

/* One adapter's rules, in file order. */
typedef struct {
    char adapter[128];
    int policy;
    KEST_FW_RULES *rules;
} KEST_FW_ADAPTER_RULES;

/* Reads <szDir>/<szAdapter>.conf into a new record *ppRules; "SYS:" rules
 * keep only the services the firewall knows (none left: the rule is
 * dropped). Free it with KESTFirewallAdapterRulesFree. The number of rules:
 * 0 with an empty record when the file does not exist; -1 with *ppRules
 * untouched (0x0D00 for a NULL argument, an adapter name holding '/' or a
 * path too long, 0x0200, 0x8000 when the services or the file cannot be
 * read). */
KLIB_API int KESTFirewallRuleGetByAdapter(const char *szDir, const char *szAdapter,
                                          KEST_FW_ADAPTER_RULES **ppRules) KLIB_NOEXCEPT;
/* Frees the record with its rules; NULL allowed. */
KLIB_API void KESTFirewallAdapterRulesFree(KEST_FW_ADAPTER_RULES *pRules) KLIB_NOEXCEPT;
/* A zeroed rule with an empty 1024-byte ports buffer into *ppRule, which
 * must be NULL (free it with KESTFirewallRulesFree). 0 or -1 (0x0D00 for
 * NULL or a rule already there, 0x0200). */
KLIB_API int KESTFirewallBufRuleInit(KEST_FW_RULES **ppRule) KLIB_NOEXCEPT;
/* Frees every rule with its ports; NULL allowed. */
KLIB_API void KESTFirewallRulesFree(KEST_FW_RULES *pRules) KLIB_NOEXCEPT;
/* 1 when a "SYS:" rule of any rule file of /etc/firewall names szService,
 * 0 when none does; -1 when the directory is empty (0x2000) or cannot be
 * listed (0x2A00), holds an entry without ".conf" (0x0D00), or a rule file
 * cannot be read (its reader's code); 0x0D00 for NULL. */
KLIB_API int KESTFirewallServCheckExist(const char *szService) KLIB_NOEXCEPT;
/* Runs KEST_FIREWALL_SCRIPT with "force-reload", "1" (*pSwitch non-zero) or
 * "0", and szDir. 0 whatever it answers; -1 when it is missing or not
 * executable (0x0700) or could not be run (0x2A00); 0x0D00 for NULL. */
KLIB_API int KESTFirewallRulesReload(const char *szDir, const int *pSwitch) KLIB_NOEXCEPT;
/* KESTFirewallRulesReload("/etc/firewall", 0). */
KLIB_API int KESTFirewallEtcRulesReload(void) KLIB_NOEXCEPT;

KLIB_END_DECLS

#endif
