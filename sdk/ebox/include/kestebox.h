/* Expansion units: disk enclosures on eSATA port multipliers. The appliance
 * kernel shows each multiplier as a SCSI host
 * (/sys/class/scsi_host/host<N>/) with a key=value description, kest_pm_info,
 * and a GPIO register window, kest_pm_gpio, that drives the unit's LEDs,
 * fans, power, buzzer and buttons. Hosts are grouped into units; a handle of
 * one host or of a whole unit carries the two paths, the host's lock and a
 * table of 28 operations chosen by the multiplier's chip family (3xxx or
 * 9705), its position in the unit (EMID) and the unit's model.
 *
 * C-compatible. Operations return 1 on success and 0 on failure unless said
 * otherwise, and leave the reason in the error state of kestcore; the
 * questions (KESTEBoxHostHasDeviceList, KESTEBoxIs3xxx, KESTEBoxIs9705)
 * answer 0 as no failure, and the state then says nothing. */
#ifndef KESTEBOX_H
#define KESTEBOX_H

#include "kestcore/defs.h"
#include "kestcore/list.h"

KLIB_BEGIN_DECLS

#define KEST_EBOX_PATH_MAX 4096
#define KEST_EBOX_ID_MAX 32
#define KEST_EBOX_SLOT_COUNT 28

/* Disk status LED states (slots 10 and 11). */
#define KEST_EBOX_DISK_LED_OFF 3
#define KEST_EBOX_DISK_LED_ON 4

typedef struct KEST_EBOX_HANDLE KEST_EBOX_HANDLE;

/* The 28 operation slots, in slot order. Every operation takes the handle
 * first; a slot without an operation is NULL. */
typedef struct {
    int (*pinWordGet)(KEST_EBOX_HANDLE *h, int pin);                  /* 0: the register word of a pin */
    int (*valueTransform)(KEST_EBOX_HANDLE *h, int value);            /* 1: always NULL */
    int (*gpioRead)(KEST_EBOX_HANDLE *h, int pin, int *value);        /* 2: 1, 0 */
    int (*gpioWrite)(KEST_EBOX_HANDLE *h, int value);                 /* 3: 1, 0 */
    int (*isPowerOn)(KEST_EBOX_HANDLE *h, int *input);                /* 4: 1, 0, -1; input or NULL */
    int (*fanFailGet)(KEST_EBOX_HANDLE *h, int *input);               /* 5: failed-fan mask, 0, -1 */
    int (*fanSpeedGet)(KEST_EBOX_HANDLE *h);                          /* 6: 1 stopped or unknown, 4, 5, 6 */
    const char *(*modelNameGet)(KEST_EBOX_HANDLE *h);                 /* 7: the model's name */
    int (*powerControl)(KEST_EBOX_HANDLE *h, int on);                 /* 8: 1 done, 0 not done */
    int (*raidLedSet)(KEST_EBOX_HANDLE *h, int state);                /* 9: 0 off, 1, 2 */
    int (*diskLedSet)(KEST_EBOX_HANDLE *h, int state, int disk);      /* 10: one disk, state 3 or 4 */
    int (*allDiskLedSet)(KEST_EBOX_HANDLE *h, int state);             /* 11: every disk, state 3 or 4 */
    int (*fanControl)(KEST_EBOX_HANDLE *h, int mode);                 /* 12: mode 1 to 9 */
    int (*vendorIdGet)(KEST_EBOX_HANDLE *h, char *out, int size);     /* 13 */
    int (*deviceIdGet)(KEST_EBOX_HANDLE *h, char *out, int size);     /* 14: size >= 32 */
    int (*redundantPowerGet)(KEST_EBOX_HANDLE *h, int *goodMask);     /* 15: good supplies, -1 */
    int (*deviceListGet)(KEST_EBOX_HANDLE *h, char *out, int size);   /* 16: size >= 128 */
    int (*errorCheck)(KEST_EBOX_HANDLE *h, int *error);               /* 17: 1 read, 0 failed */
    int (*hasDevices)(KEST_EBOX_HANDLE *h);                           /* 18 */
    int (*maxDiskGet)(KEST_EBOX_HANDLE *h);                           /* 19: disk count, -1 */
    int (*maxFanGet)(KEST_EBOX_HANDLE *h);                            /* 20: fan count, -1 */
    int (*wait)(KEST_EBOX_HANDLE *h);                                 /* 21: take the host lock */
    int (*signal)(KEST_EBOX_HANDLE *h);                               /* 22: release it */
    int (*buzzerMute)(KEST_EBOX_HANDLE *h);                           /* 23: power-supply buzzer mute */
    int (*powerButtonDisableSet)(KEST_EBOX_HANDLE *h, int disabled);  /* 24 */
    int (*isPowerButtonDisabled)(KEST_EBOX_HANDLE *h);                /* 25: 1, 0, -1 */
    int (*powerButtonDisableSupported)(KEST_EBOX_HANDLE *h);          /* 26: 1, 0, -1 */
    int (*switchModeGet)(KEST_EBOX_HANDLE *h);                        /* 27: 0 or 1, -2 unit error, -1 */
} KEST_EBOX_OPS;

/* One host, or a whole unit: a unit handle's link is its first node's host
 * handle, and each node's link the next node. */
struct KEST_EBOX_HANDLE {
    char szGpioPath[KEST_EBOX_PATH_MAX]; /* <host path>kest_pm_gpio */
    char szInfoPath[KEST_EBOX_PATH_MAX]; /* <host path>kest_pm_info */
    int hostNum;
    int semId;                           /* the host's semaphore; -1 until made */
    int reserved;
    KEST_EBOX_HANDLE *pLink;
    KEST_EBOX_OPS ops;
};

/* One host, or after merging one unit. */
typedef struct KEST_EBOX_HOST_INFO {
    char szVendorId[KEST_EBOX_ID_MAX];
    char szDeviceId[KEST_EBOX_ID_MAX];
    char szHostPath[KEST_EBOX_PATH_MAX]; /* /sys/class/scsi_host/host<N>/ */
    int hostNum;
    int unitIndex;                       /* 1-based position of the unit */
    int deepSleep;                       /* 1 when "deepsleep_support" is "yes" */
    KLIB_SZ_LIST *pDeviceList;           /* the disks, /dev/sdX */
    KEST_EBOX_HANDLE handle;
    struct KEST_EBOX_HOST_INFO *pNext;
} KEST_EBOX_HOST_INFO;

/* Finds the hosts under /sys/class/scsi_host/ and merges them into units.
 * Returns the number of units with *ppList the units; 0 when no unit was
 * formed (*ppList then holds the host records found, or NULL); -1 (0x0D00
 * for NULL, 0x0900 when the host folder cannot be listed). A host whose
 * record cannot be built is left out. Free the list with
 * KESTEBoxHostInfoListFree. */
KLIB_API int KESTEBoxHostInfoEnum(KEST_EBOX_HOST_INFO **ppList) KLIB_NOEXCEPT;
/* Frees every entry with its device list and node handles; NULL allowed. */
KLIB_API void KESTEBoxHostInfoListFree(KEST_EBOX_HOST_INFO *pList) KLIB_NOEXCEPT;
/* Groups a host list (left untouched) into a new unit list (free it with
 * KESTEBoxHostInfoListFree), or NULL: also, with no code, when the list
 * holds no primary host or none of them could be made a unit (logged). */
KLIB_API KEST_EBOX_HOST_INFO *KESTEBoxHostInfoMerge(KEST_EBOX_HOST_INFO *pHostList) KLIB_NOEXCEPT;

/* The handle of one host (szHostPath with its trailing '/'). 0 with 0x2000
 * when the host lists no disks or lacks a key, 0xD100 for a chip of another
 * family, 0xBE00 for a path too long, 0x0D00 for NULL. A semaphore that
 * cannot be made fails nothing: the wait tries again. */
KLIB_API int KESTEBoxHandleGet(const char *szHostPath, KEST_EBOX_HANDLE *pHandle, int hostNum) KLIB_NOEXCEPT;
/* The handle of a whole unit whose primary host is szHostPath, with one
 * newly allocated empty node handle as its link: the caller's
 * (KESTEBoxHostInfoListFree frees it with its record; alone, KLIBCStrFree
 * releases it). It asks for no disks: 0 with 0x2000 without a "deviceid",
 * else as KESTEBoxHandleGet (0x0200 when the node cannot be had). */
KLIB_API int KESTEBoxUnitHandleGet(const char *szHostPath, KEST_EBOX_HANDLE *pHandle, int hostNum) KLIB_NOEXCEPT;

/* 1 when units are supported and the host lists disks, else 0. */
KLIB_API int KESTEBoxHostHasDeviceList(const char *szHostPath) KLIB_NOEXCEPT;
KLIB_API int KESTEBoxHostHasDeviceListByNum(unsigned int hostNum) KLIB_NOEXCEPT;

/* 1 when the chip id names the family. */
KLIB_API int KESTEBoxIs3xxx(const char *szDeviceId) KLIB_NOEXCEPT;
KLIB_API int KESTEBoxIs9705(const char *szDeviceId) KLIB_NOEXCEPT;

/* The key's value in the info file: 1 found, 0 not (0x2000 absent or
 * empty, 0x0900 no file, 0x0100 cbValue too small, 0x0D00). */
KLIB_API int KESTEBoxInfoKeyGet(const char *szKey, const char *szInfoFile, char *szValue, int cbValue) KLIB_NOEXCEPT;
/* The host's "EMID" and "Unique" (cbValue >= 32, else 0x0D00). */
KLIB_API int KESTEBoxHostInfoDeviceEMIDGet(KEST_EBOX_HANDLE *pHandle, char *szValue, int cbValue) KLIB_NOEXCEPT;
KLIB_API int KESTEBoxHostInfoDeviceUniqueGet(KEST_EBOX_HANDLE *pHandle, char *szValue, int cbValue) KLIB_NOEXCEPT;

/* The host's semaphore (key 0x10953726 + host number, mode 0600), made or
 * opened, into *pSemId (0x0400 when it cannot be). */
KLIB_API int KESTEBox3xxxSemGet(KEST_EBOX_HANDLE *pHandle, int *pSemId) KLIB_NOEXCEPT;
/* Takes and releases the host's lock (undone if the process dies): for
 * root the root lock "ebox.<host>" first, then the semaphore, whose loss
 * (anyone may make the key again) only logs; 1, or 0 when the lock cannot be
 * had (0x0400) or given back (0x0500). Root's signal of a host whose lock
 * this process does not hold does nothing and gives 1. */
KLIB_API int KESTEBoxSemWait(KEST_EBOX_HANDLE *pHandle) KLIB_NOEXCEPT;
KLIB_API int KESTEBoxSemSignal(KEST_EBOX_HANDLE *pHandle) KLIB_NOEXCEPT;

/* Reads a pin through slot 2, or writes a whole word through slot 3 (the
 * family's operations build it; pin names the register meant), between the
 * handle's wait and signal when lock is set. A missing slot is skipped; a
 * failed signal only logs. 0 with the slot's code when the wait or the
 * access fails. */
KLIB_API int KESTEBoxGpioInfoGet(int pin, KEST_EBOX_HANDLE *pHandle, int *pValue, int lock) KLIB_NOEXCEPT;
KLIB_API int KESTEBoxGpioInfoSet(int pin, KEST_EBOX_HANDLE *pHandle, int value, int lock) KLIB_NOEXCEPT;
/* Writes value as "0x%x" to a GPIO window: 1 when something was written,
 * else 0 (0x0B00). */
KLIB_API int KESTEBoxGpioFileWrite(const char *szGpioPath, int value) KLIB_NOEXCEPT;

/* The unit of a disk (/dev/sdX): its name "<model>-<unit index>" ("EQ1620-2")
 * into szName, and the disk's position in the unit's device list; -1 with
 * 0x2000 when no unit holds it (a partition path included), 0xD100 without
 * unit support, 0x0100 when the name does not fit, 0x0D00. */
KLIB_API int KESTExternalDiskEUnitNameGet(const char *szDiskPath, char *szName, int cbName) KLIB_NOEXCEPT;

KLIB_END_DECLS

#endif
