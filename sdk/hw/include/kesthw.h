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
 * device. Returns 0 (or the control request's result); -1 on failure
 * (0x0D00 a length without data, 0x0900 no line or device, 0x0B00 a short
 * serial write, 0x6C00 a refused request, errno kept). A negative length
 * does nothing and gives 0. */
KLIB_API int KESTExternalHWCommandSend(int code, int length, const char *data) KLIB_NOEXCEPT;

/* A descriptor of /dev/kestbios opened read-write (the caller closes it), or
 * -1 with 0x0900. */
KLIB_API int KESTExternalBiosOpen(void) KLIB_NOEXCEPT;

/* The trimmed first line of /proc/sys/kernel/kest_hw_revision ("r2" is the
 * second revision; an empty file is the first, ""). Returns 0 or -1 (0x0D00,
 * 0x0900 the file is missing). */
KLIB_API int KESTExternalHWRevisionGet(char *szBuf, int cbBuf) KLIB_NOEXCEPT;

/* The first line of /proc/sys/kernel/kest_hw_version cut at its first "-j".
 * Returns 0, or -1 (0x0D00, 0x0900 the file is missing, 0x0A00 empty). */
KLIB_API int KESTExternalHWVersionGet(char *szBuf, int cbBuf) KLIB_NOEXCEPT;

/* 1 when the control device reports expansion-unit support, else 0 (also
 * when it cannot be asked). A yes is kept for the process. */
KLIB_API int KESTExternalEUnitIsSupported(void) KLIB_NOEXCEPT;

/* The port class of sdX, /dev/sdX or one of its partitions, by the port
 * bitmaps of /etc.defaults/kestinfo.conf. */
KLIB_API DISK_PORT_TYPE KESTExternalDiskPortCheck(const char *szDevPath) KLIB_NOEXCEPT;

/* Pushes the names of the disks under /sys/block of port class type onto
 * *pList (a list of the caller's) and sorts it bytewise. Returns 0 (also
 * when no disk matches), or -1 (0x0D00 for no list or another type). */
KLIB_API int KESTExternalDiskPortEnum(DISK_PORT_TYPE type, KLIB_SZ_LIST **pList) KLIB_NOEXCEPT;

/* The names of the disks that the expansion units list, each followed by a
 * blank, into szBuf; with openCheck set only those whose /dev node opens
 * read-write. Returns 0 when at least one name was added, else -1 (0x2000
 * none, 0x0900 no host folder, 0xBE00 when szBuf is too small, 0x0D00). */
KLIB_API int KESTExternalDiskPortEnumEUnit(int openCheck, char *szBuf, int cbBuf) KLIB_NOEXCEPT;

/* --- the power schedule ---
 *
 * /etc/power_sched.conf keeps the power-on and power-off times, a section
 * of each ("[Power On schedule]" first, then "[Power Off schedule]"), one
 * entry a line as the decimal number enabled << 24 | weekdays << 16 |
 * hour << 8 | minute. Only the power-on times reach the hardware, in UTC. */

#define KEST_POWER_SCHED_FILE "/etc/power_sched.conf"
#define KEST_POWER_SCHED_MAX  100 /* entries the hardware record holds */

/* One schedule entry (4 bytes). Weekday bits 0 to 6 are the days of the
 * scheduler's week; bit 0 follows bit 6. */
typedef struct {
    unsigned char enabled;  /* 0 or 1 */
    unsigned char weekdays;
    unsigned char hour;     /* 0 to 23 */
    unsigned char minute;   /* 0 to 59 */
} KEST_POWER_SCHED;

/* One power-on time as the hardware keeps it (3 bytes). */
typedef struct {
    unsigned char minute;
    unsigned char hour;
    unsigned char weekdays;
} KEST_POWER_ON_HW_ENTRY;

/* The hardware's power-on record (308 bytes). */
typedef struct {
    int32_t count;    /* entries used */
    int32_t enabled;  /* 1 when count > 0 */
    KEST_POWER_ON_HW_ENTRY entries[KEST_POWER_SCHED_MAX];
} KEST_POWER_ON_HW;

/* Reads at most max entries of the power-on (which 0) or power-off (1)
 * section into pOut. Returns the number read; 0 when the file does not
 * exist; -1 when the section is absent (0x2200), the file cannot be opened
 * (0x0900) or an argument is bad (0x0D00). */
KLIB_API int KESTAutoPowerConfGet(int which, int max, KEST_POWER_SCHED *pOut) KLIB_NOEXCEPT;

/* Replaces the entries of section which by count entries (at most 100),
 * keeping the other section's. One writer at a time; the file is replaced
 * whole or not at all. Returns the entries written in both sections, or
 * -1 (0x0D00 for bad arguments, else the writers' lock's or the rewrite's
 * code). */
KLIB_API int KESTAutoPowerConfSet(int which, int count, const KEST_POWER_SCHED *pEntries) KLIB_NOEXCEPT;

/* Programs the enabled power-on entries of the file into the hardware after
 * refreshing the EuP mode (whose outcome is not looked at). 0 or -1 (the
 * file's or KESTAutoPowerOnHWSet's code). */
KLIB_API int KESTAutoPowerOnSet(void) KLIB_NOEXCEPT;

/* Sends a power-on record to the hardware: an enabled one converted from
 * local time to UTC, a disabled one as it is; then the scheduled power-on
 * command (0x5700 enabled, 0x5701 not). 0 or -1 (0x0D00 for NULL or a
 * count outside 0..100, 0x0900 no device, 0x6C00 a refused request). */
KLIB_API int KESTAutoPowerOnHWSet(const KEST_POWER_ON_HW *pRecord) KLIB_NOEXCEPT;

/* Sets the board's low standby power (EuP) bits, or clears them when a LAN
 * port wakes on LAN or, the board asking for it, a power-on entry is
 * enabled. 0 or -1 (0x0900 when the board's EuP state cannot be read, the
 * file's or the register's code). */
KLIB_API int KESTModifyEupStatus(void) KLIB_NOEXCEPT;

/* Sets (enable) or clears the EuP bits 0x12 of Super I/O bank 4, register
 * 0xFA. 0 or -1 (0x0900 no device, 0x6C00 a refused read or write). */
KLIB_API int KESTSuperIOEupControl(int enable) KLIB_NOEXCEPT;

/* --- ports of the box (read by the power schedule; declared here so the
 * hardware module stands on nothing above it) --- */

/* The LAN port count: /proc/sys/kernel/kest_internal_netif_num when above
 * 0, else "maxlanport" of /etc.defaults/kestinfo.conf, else 1. */
KLIB_API int KESTNetLanPortCountGet(void) KLIB_NOEXCEPT;

/* 1 when the model supports wake-on-LAN and "<interface>_wol_options" of
 * /etc/kestinfo.conf is set to anything but "d", else 0 (0x0D00 for
 * NULL). */
KLIB_API int KESTNetWOLIsEnabled(const char *szInterface) KLIB_NOEXCEPT;

KLIB_END_DECLS

#endif
