/* Hardware facts and the power controller: commands to the power and
 * front-panel microcontroller (over the second serial port or through the
 * hardware-control device /dev/kestbios), the hardware revision and version,
 * expansion-unit support, and the port every disk hangs on.
 *
 * C-compatible. Operations return -1 on failure and leave the reason in the
 * error state of kestcore. */
#ifndef KESTHW_H
#define KESTHW_H

#include "kestcore/defs.h"
#include "kestcore/list.h"

KLIB_BEGIN_DECLS

/* The port class of a disk. */
typedef enum {
    DISK_PORT_TYPE_UNKNOWN = 0,  /* unknown or bad input */
    DISK_PORT_TYPE_INTERNAL = 1,
    DISK_PORT_TYPE_ESATA = 2,
    DISK_PORT_TYPE_EUNIT = 3,    /* an eSATA disk listed by an expansion unit */
    DISK_PORT_TYPE_USB = 4,
    DISK_PORT_TYPE_KESTBOOT = 5, /* the boot device */
    DISK_PORT_TYPE_ISD = 6,
    DISK_PORT_TYPE_CACHE = 7,
    DISK_PORT_TYPE_NO_PORT = 8   /* an sd disk on no configured port */
} DISK_PORT_TYPE;

/* Power-controller command codes this system uses by name. */
#define KEST_HW_CMD_RCPOWER_ON       0x5500 /* remote power control on */
#define KEST_HW_CMD_RCPOWER_OFF      0x5600 /* remote power control off */
#define KEST_HW_CMD_SCHED_POWERON_ON  0x5700 /* scheduled power-on enabled */
#define KEST_HW_CMD_SCHED_POWERON_OFF 0x5701 /* scheduled power-on disabled */

/* Sends command `code` to the power controller: as its serial byte(s) on
 * /dev/ttyS1 where the model has a serial controller ("supportuart2"), else
 * with length bytes of data (at most 127 are passed) through the control
 * device. Returns 0 (or the control request's result); -1 on failure. A
 * negative length does nothing and gives 0. */
KLIB_API int KESTExternalHWCommandSend(int code, int length, const char *data) KLIB_NOEXCEPT;

/* A descriptor of /dev/kestbios opened read-write, or -1. */
KLIB_API int KESTExternalBiosOpen(void) KLIB_NOEXCEPT;

/* The trimmed first line of /proc/sys/kernel/kest_hw_revision ("r2" is the
 * second revision; an empty file is the first, ""). Returns 0 or -1. */
KLIB_API int KESTExternalHWRevisionGet(char *szBuf, int cbBuf) KLIB_NOEXCEPT;

/* The first line of /proc/sys/kernel/kest_hw_version cut at its first "-j".
 * Returns 0, or -1 when the file is missing or empty. */
KLIB_API int KESTExternalHWVersionGet(char *szBuf, int cbBuf) KLIB_NOEXCEPT;

/* 1 when the control device reports expansion-unit support, else 0. */
KLIB_API int KESTExternalEUnitIsSupported(void) KLIB_NOEXCEPT;

/* The port class of sdX, /dev/sdX or one of its partitions, by the port
 * bitmaps of /etc.defaults/kestinfo.conf. */
KLIB_API DISK_PORT_TYPE KESTExternalDiskPortCheck(const char *szDevPath) KLIB_NOEXCEPT;

/* Pushes the names of the disks under /sys/block of port class type onto
 * *pList and sorts it bytewise. Returns 0 or -1. */
KLIB_API int KESTExternalDiskPortEnum(DISK_PORT_TYPE type, KLIB_SZ_LIST **pList) KLIB_NOEXCEPT;

/* The names of the disks that the expansion units list, each followed by a
 * blank, into szBuf; with openCheck set only those whose /dev node opens
 * read-write. Returns 0 when at least one name was added, else -1 (0xBE00
 * when szBuf is too small). */
KLIB_API int KESTExternalDiskPortEnumEUnit(int openCheck, char *szBuf, int cbBuf) KLIB_NOEXCEPT;

KLIB_END_DECLS

#endif
