/* External disk volumes: the USB and eSATA disks' mounted partitions read
 * into the records of kestvolume.h, the numbers the disks keep, and the list
 * of every mounted volume, internal and external. They look up the share on
 * each mount, so they stand above the shares; kestvolume.h includes this
 * header.
 *
 * C-compatible. Operations return -1 on failure and leave the reason in the
 * error state of kestcore. */
#ifndef KESTEXTVOL_H
#define KESTEXTVOL_H

#include "kestcore/defs.h"
#include "kestvolume.h"

KLIB_BEGIN_DECLS

/* A disk's mounted partitions (mode 1 USB, 0 eSATA) into the caller's
 * record, cleared first. A disk that cannot be read is still described,
 * with status 2. Returns 0; -1 with 0x0D00 (NULL, a name that is no plain
 * device name), 0x0200 or 0x0900 (/proc/mounts unreadable). */
KLIB_API int KESTVolumePartsInfoGetByDev(const char *szDev, KEST_EXT_DISK_PARTS *pParts, int mode) KLIB_NOEXCEPT;

/* A whole USB disk by its first mount. Returns 0 or -1 (as above);
 * *pInfo is written only for 0. */
KLIB_API int KESTDiskUSBDevGetVolInfo(const char *szDev, KEST_EXT_VOL_INFO *pInfo) KLIB_NOEXCEPT;

/* A whole eSATA disk by its first mount; its share is the first eSATA share
 * whose path lies under the mount point. Returns 0 or -1 (as above);
 * *pInfo is written only for 0. */
KLIB_API int KESTSATAGetVolInfo(const char *szDev, KEST_EXT_VOL_INFO *pInfo) KLIB_NOEXCEPT;

/* The number an external disk keeps each time it comes back: its guid
 * (/tmp/esataguidtab for type DISK_PORT_TYPE_ESATA 2, /tmp/usbguidtab for
 * DISK_PORT_TYPE_USB 4) looked up in /usr/kest/etc/esatano_guid.map or
 * usbno_guid.map. *pNumber is -1 unless found. Returns 0 or -1 (0x0D00 for
 * NULL or another type, 0x2000 no guid or no number for it, else the map
 * reader's code). */
KLIB_API int KESTDiskDevGetPostfixNumber(const char *szDev, int *pNumber, int type) KLIB_NOEXCEPT;
KLIB_API int KESTDiskGuidGetPostfixNumber(const char *szGuid, int *pNumber, int type) KLIB_NOEXCEPT;

/* 1 when the device is the built-in card reader that /tmp/cardreader names,
 * else 0 (also for anything that cannot be read; no code set). */
KLIB_API int KESTDevIsCardReader(const char *szDev) KLIB_NOEXCEPT;

/* The mounted volumes of the kinds in the KEST_VOL_TYPE_* mask (0: internal
 * only): internal ones, then USB and eSATA disks put in front. With
 * firstOnly set, at most one of each step and no external step once a
 * volume was found. NULL when empty: a disk or step that cannot be read is
 * logged and left out, so NULL is no failure and says nothing of the error
 * state. A new list, the caller's to free with KESTMountVolInfoListFree. */
KLIB_API KESTVOLINFOLIST *KESTMountVolAllEnum(int firstOnly, int kinds) KLIB_NOEXCEPT;

KLIB_END_DECLS

#endif
