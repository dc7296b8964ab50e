/* The appliance's time zone and the NTP daemon's configuration lines.
 *
 * The zone is a name (a region/city path such as "Europe/Berlin") kept as
 * `timezone` in /etc/kestinfo.conf. Setting it installs the compiled zone
 * from /usr/share/zoneinfo/Timezone/ as /etc/localtime, its POSIX text (from
 * that directory's `tzlist`) as /etc/TZ, rewrites /etc/sysconfig/clock and
 * gives the kernel the new offset. Reading and setting the zone hold the
 * kestinfo lock.
 *
 * C-compatible. Operations return -1 on failure and leave the reason in the
 * error state of kestcore. */
#ifndef KESTZONE_H
#define KESTZONE_H

#include "kestcore/defs.h"

KLIB_BEGIN_DECLS

#define KEST_ZONE_DIR       "/usr/share/zoneinfo/Timezone/"
#define KEST_ZONE_LIST_FILE "/usr/share/zoneinfo/Timezone/tzlist"
#define KEST_LOCALTIME_FILE "/etc/localtime"
#define KEST_TZ_FILE        "/etc/TZ"
#define KEST_CLOCK_FILE     "/etc/sysconfig/clock"
#define KEST_NTP_CONF_FILE  "/etc/ntp.conf"

/* Copies the zone name into szZone and its size with the terminating zero
 * into *pLength. A NULL szZone with cbZone 0 only reports the size. 0, or -1:
 * 0x0400 (lock busy for 5 seconds), 0x0D00 (NULL szZone with a size, NULL
 * pLength), 0x0100 (cbZone smaller than *pLength), 0x0500 (unlock), or the
 * code of the read when no zone is set. */
KLIB_API int KESTZoneGet(char *szZone, int cbZone, int *pLength) KLIB_NOEXCEPT;

/* Makes szZone the appliance's zone; utc 1 says the hardware clock runs in
 * UTC. A name is relative, of components made of [A-Za-z0-9._+-] (none
 * empty, "." or ".."), and names a regular file under KEST_ZONE_DIR reached
 * without links; anything else is refused (0x0D00) before any file changes.
 * 1, or -1 (0x0D00, 0x8000 when the zone file cannot be installed, 0x0B00
 * when the clock file cannot be written, or the lock's or the key writer's
 * code; a failed key write still completes the other steps). */
KLIB_API int KESTZoneSet(const char *szZone, int utc) KLIB_NOEXCEPT;

/* *pFlag = 1 when `UTC` of /etc/sysconfig/clock is "true" (in any case),
 * else 0. 0, or -1 (0x0D00 for a NULL pFlag, else the read's code: 0x2000
 * when the key is absent). */
KLIB_API int KESTZoneIsDayLightSaving(int *pFlag) KLIB_NOEXCEPT;

/* Replaces the first line of /etc/ntp.conf holding szKey by szLine, appends
 * szLine when no line holds it, or, with a NULL szLine, removes that first
 * line (none is no error). 0, or -1 (0x0D00 for a NULL szKey, else the core's
 * code; a matching line of 128 characters or more cannot be replaced). */
KLIB_API int KESTTimeConfUpdate(const char *szKey, const char *szLine) KLIB_NOEXCEPT;

KLIB_END_DECLS

#endif
