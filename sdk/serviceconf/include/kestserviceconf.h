/* The service configuration writer: the port-conflict check of a service's
 * ports against the router, the firewall, the built-in services and the
 * sockets, and the publishing of a definition to services.d, the firewall
 * and the router, with its staged copies. The definitions, the port-range
 * sets and the request record are in kestservice.h, which includes this
 * header.
 *
 * C-compatible. Operations return -1 on failure and leave the reason in the
 * error state of kestcore. */
#ifndef KESTSERVICECONF_H
#define KESTSERVICECONF_H

#include "kestcore/defs.h"
#include "kestservice.h"

KLIB_BEGIN_DECLS

/* The router's tool, told a service's rule and the restarts. */
#define KEST_ROUTER_TOOL "/usr/kest/sbin/kestroutertool"

/* Adds the port stored under szKey in /etc/kestinfo.conf to pSet; for
 * "ftplowport" or "ftphighport" the passive range low..high (nothing
 * without ftphighport). 0 (also when absent), or -1 (0x0D00 for NULL or a
 * value that is no port, else the read's code). */
KLIB_API int GetServicePort(const char *szKey, KLIB_PORT_RANGE *pSet) KLIB_NOEXCEPT;
/* Checks the ports text ("80,8000:8010") over the protocols text ("tcp",
 * "udp", "tcp,udp"; empty: both) against what flags (1..31) select, the
 * services of szSkipped (blanks and commas between names) left out. 1 when
 * a check found a conflict, 0 when none, -1 (0x0D00 bad arguments or texts;
 * the first failing check ends the call). The conflicting ports and ranges
 * are pushed onto *ppConflicts (the caller frees it, also after -1); the
 * caller's texts are not changed. */
KLIB_API int KESTServiceIsPortConflict(const char *szSkipped, const char *szPorts, const char *szProtocols,
                                       int flags, KEST_SERVICE_CONF_PORT **ppConflicts) KLIB_NOEXCEPT;

/* Publishes the first service of pService: checks its destination ports,
 * writes its section into the definition file (target 0x4), confirms the
 * firewall rule files (0x1), sets the router's rule (0x2), and restarts
 * with mode 2. A section or file name outside the services.d identifiers,
 * a section name that is not the service's own, a field out of range:
 * 0x0D00 before anything is touched. On failure a file this call created
 * is removed; one that existed stays rewritten. 0 or -1. */
KLIB_API int KESTServiceConfSectionSet(const KEST_SERVICE_CONF_FILE *pRequest,
                                       const KEST_SERVICE_CONF_SECTION *pService) KLIB_NOEXCEPT;
/* Bit 0x1 reloads the firewall rules of /etc/firewall, 0x2 tells the router
 * tool (--hup); either reloads the relay daemon, whose script must run.
 * 0, or -1 (0x0D00 for a mask outside 1..31). */
KLIB_API int KESTServiceConfServRestart(int mask) KLIB_NOEXCEPT;
/* Staged copies "<path>.tmp.<pid>" of what the request's targets name
 * (0x4 with directory flags 1 or 3: the system services.d, 2: the
 * package's; 0x1 /etc/firewall; 0x2 the router's rule file): copy them,
 * move them back over the originals, or remove them (a missing copy
 * counts as removed). 0 or -1 (0x0D00 for targets without 0xf or 0x4
 * without directory flags). */
KLIB_API int KESTServiceConfBackup(const KEST_SERVICE_CONF_FILE *pRequest) KLIB_NOEXCEPT;
KLIB_API int KESTServiceConfRestore(const KEST_SERVICE_CONF_FILE *pRequest) KLIB_NOEXCEPT;
KLIB_API int KESTServiceConfBackupRemove(const KEST_SERVICE_CONF_FILE *pRequest) KLIB_NOEXCEPT;

KLIB_END_DECLS

#endif
