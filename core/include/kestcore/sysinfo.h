#ifndef KESTCORE_SYSINFO_H
#define KESTCORE_SYSINFO_H

#include "defs.h"

KLIB_BEGIN_DECLS

/* The model's fixed capabilities, as shipped, and its current settings. */
#define KLIB_INFO_DEFAULTS_FILE "/etc.defaults/kestinfo.conf"
#define KLIB_INFO_FILE          "/etc/kestinfo.conf"

/* Writes key="value" to /etc/kestinfo.conf under the kestinfo lock
 * (exclusive, 5 seconds). 0, or -1 when the lock, the write or the unlock
 * failed (0x0D00 for a NULL argument). */
KLIB_API int KLIBCINFOSetKeyValue(const char *szKey, const char *szValue) KLIB_NOEXCEPT;
/* 1 when the key's value in /etc.defaults/kestinfo.conf is exactly "yes". */
KLIB_API int KLIBCConfSupportCheck(const char *szKey) KLIB_NOEXCEPT;
/* The "maxdisks" capability, 0 when absent or unreadable. */
KLIB_API int KLIBCConfMaxDisksGet(void) KLIB_NOEXCEPT;
/* "supportraid" / "supportraidgroup" as the appliance's get_key_value tool
 * reports them; asked once per process. */
KLIB_API int KLIBCConfSupportRaid(void) KLIB_NOEXCEPT;
KLIB_API int KLIBCConfSupportRaidGroup(void) KLIB_NOEXCEPT;
/* "supportuart2", read once per process. */
KLIB_API int KLIBCConfSupportUart2(void) KLIB_NOEXCEPT;
/* Puts an open serial port in raw 9600-baud 8N1 mode. 0; -1 for a negative
 * descriptor. */
KLIB_API int KLIBCUartSetup(int fd) KLIB_NOEXCEPT;

KLIB_END_DECLS

#endif
