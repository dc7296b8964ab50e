#ifndef KESTCORE_SYSINFO_H
#define KESTCORE_SYSINFO_H

#include "defs.h"

KLIB_BEGIN_DECLS

/* The model's fixed capabilities, as shipped, and its current settings. */
#define KLIB_INFO_DEFAULTS_FILE "/etc.defaults/kestinfo.conf"
#define KLIB_INFO_FILE          "/etc/kestinfo.conf"

/* Writes key="value" to /etc/kestinfo.conf under the kestinfo lock
 * (exclusive, 5 seconds), released whatever the write did. 0; -1 with
 * 0x0D00 (a NULL argument), the lock's code (kestcore/lock.h; the file
 * untouched), KLIBCFileSetKeyValue's (kestcore/file.h) or 0x0500 (unlock). */
KLIB_API int KLIBCINFOSetKeyValue(const char *szKey, const char *szValue) KLIB_NOEXCEPT;
/* 1 when the key's value in /etc.defaults/kestinfo.conf is exactly "yes";
 * else 0 (also for a NULL key or a file that cannot be read). */
KLIB_API int KLIBCConfSupportCheck(const char *szKey) KLIB_NOEXCEPT;
/* The "maxdisks" capability (atoi), 0 when absent or unreadable (logged). */
KLIB_API int KLIBCConfMaxDisksGet(void) KLIB_NOEXCEPT;
/* "supportraid" / "supportraidgroup" as the appliance's get_key_value tool
 * reports them: 1 when its output begins with "yes", else 0 (also when the
 * tool cannot be run, logged). Asked once per process, the answer kept. */
KLIB_API int KLIBCConfSupportRaid(void) KLIB_NOEXCEPT;
KLIB_API int KLIBCConfSupportRaidGroup(void) KLIB_NOEXCEPT;
/* "supportuart2" as KLIBCConfSupportCheck gives it, read once per process. */
KLIB_API int KLIBCConfSupportUart2(void) KLIB_NOEXCEPT;
/* Puts an open serial port in raw 9600-baud 8N1 mode. 0 whatever the port
 * answers (the controller cannot tell); -1 with 0x0D00 for a negative
 * descriptor. */
KLIB_API int KLIBCUartSetup(int fd) KLIB_NOEXCEPT;

KLIB_END_DECLS

#endif
