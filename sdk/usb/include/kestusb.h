/* USB and eSATA devices as the hot-plug side records them: the device
 * tables /tmp/usbtab and /tmp/satatab, a USB device's bus facts from
 * /proc/bus/usb/devices with names from the vendor/product map, and the
 * recognition of USB backup disks.
 *
 * C-compatible. Operations return -1 on failure and leave the reason in the
 * error state of kestcore. */
#ifndef KESTUSB_H
#define KESTUSB_H

#include "kestcore.h"

KLIB_BEGIN_DECLS

#define KEST_USB_TAB          "/tmp/usbtab"
#define KEST_SATA_TAB         "/tmp/satatab"
#define KEST_USB_PROC_DEVICES "/proc/bus/usb/devices"
#define KEST_USB_MAP          "/usr/kest/etc.defaults/usb.map"

/* Kinds of device (KEST_USB_DEV_INFO.kind) and the kind bits of
 * KESTUSBDevEnum. */
#define KEST_USB_KIND_OTHER       1
#define KEST_USB_KIND_DISK        2  /* sd... or usb... */
#define KEST_USB_KIND_PRINTER     4  /* lp... */
#define KEST_USB_KIND_NET_PRINTER 8  /* ip... */
#define KEST_USB_KIND_ESATA       16 /* sd... of /tmp/satatab (enumeration only) */

/* A USB backup disk: a DOS partition table whose first partition (type
 * 0x07, 0x0B or 0x83) starts at this sector, and the marker text with its
 * terminating zero at the start of the sector before it. The tool that
 * prepares such disks writes the same text. */
#define KEST_USB_BKP_PART_START  16065
#define KEST_USB_BKP_MARK_SECTOR 16064
#define KEST_USB_BKP_MARK        "KEST_BACKUP_USB"

#define KEST_USB_STR_LEN 128

/* One USB device (684 bytes). */
typedef struct {
    int kind;              /* KEST_USB_KIND_* by the device name */
    int bus;
    int level;
    int devNum;
    int speed;             /* Mbit/s, whole part */
    int ifClass;           /* class of the first interface */
    int ifSubClass;
    int port;
    int vendorId;
    int productId;
    int interfaces;
    char szDriver[KEST_USB_STR_LEN];       /* driver of the first interface */
    char szManufacturer[KEST_USB_STR_LEN]; /* from the map, else the device's */
    char szProduct[KEST_USB_STR_LEN];      /* from the map, else the device's */
    char szSerial[KEST_USB_STR_LEN];
    char szId[KEST_USB_STR_LEN];           /* "vvvv:pppp:serial" when all are known */
} KEST_USB_DEV_INFO;

/* Lists the devices of the kinds bits (2, 4, 8 from /tmp/usbtab; 16 from
 * /tmp/satatab instead) into buffer: a pointer array at its start, the names
 * copied downward from its end. Disks are listed only when /dev/<name>
 * opens. *pNeeded gets the bytes needed (name, NUL and one pointer each),
 * also when the buffer is too small. A NULL buffer with a size <= 0 only
 * measures. A missing table lists nothing (0). Returns the number of names;
 * -1 with 0x0100 when size is smaller than needed (the names that fitted
 * are written), 0x0D00 (no kind, NULL pNeeded, NULL buffer with a size) or
 * 0x0A00 (the table cannot be read). */
KLIB_API int KESTUSBDevEnum(int kinds, char **buffer, int size, int *pNeeded) KLIB_NOEXCEPT;

/* 1 when /tmp/satatab lists a device, else 0. A table that exists but
 * cannot be read also gives 0, with 0x0A00: clear the state first to tell. */
KLIB_API int KESTSATADevEnum(void) KLIB_NOEXCEPT;

/* The bus facts and names of a USB device by its device name (no '/'),
 * into *pInfo, written only on success. 0; -1 with 0x0D00 (NULL or bad
 * name, or none of /tmp/usbtab's numbers), 0x0600 (no medium), 0x0900
 * (/proc/bus/usb/devices cannot be read) or 0x2000 (not listed there). */
KLIB_API int KESTUSBDevGetInfo(const char *szName, KEST_USB_DEV_INFO *pInfo) KLIB_NOEXCEPT;

/* The bus and device number that /tmp/usbtab gives the device (its value
 * ends "/<bus>/<device number>"), written only on success. 0; -1 with
 * 0x0D00 (a NULL or empty argument), the key reader's code (0x2000 when not
 * listed, kestcore/file.h) or 0x4000 (a value of another form). */
KLIB_API int KESTUSBIGetNumByName(const char *szName, int *pBus, int *pDevNum) KLIB_NOEXCEPT;

/* The vendor's and product's names from the map, cut to their buffers (the
 * product's left untouched when the map does not list it). The root hubs'
 * vendor 0x1d6b gives 0 without looking, both buffers untouched. 0; -1 with
 * 0x0D00 (a NULL buffer or a size <= 0), 0x0900 (the map cannot be read) or
 * 0x2000 (the vendor is not listed). */
KLIB_API int KESTUSBDevLookup(long vendorId, char *szVendor, int cbVendor, long productId, char *szProduct,
                              int cbProduct) KLIB_NOEXCEPT;

/* 0 when the device (name or /dev path) has the backup-disk layout and
 * marker; -1 when not, which sets no code, or when a sector cannot be read
 * (the sector reader's code, kestdisk.h) or an argument is NULL (0x0D00).
 * pBuf (512 bytes) receives the sectors read; *pFsId (NULL allowed) the
 * KEST_FS_TYPE of its partition, -1 when unknown, set once the partition
 * table fits, marker or not. */
KLIB_API int KESTUSBBkpIsDevBkpDisk(const char *szDev, unsigned char *pBuf, int *pFsId) KLIB_NOEXCEPT;

/* 0 when the marker sector of the device begins with the marker and its
 * zero byte (read into pBuf, 512 bytes); -1 when not (no code set), when
 * the sector cannot be read (its code) or for a NULL argument (0x0D00). */
KLIB_API int KESTUSBBkpDiskMarkCheck(const char *szDev, unsigned char *pBuf) KLIB_NOEXCEPT;

KLIB_END_DECLS

#if defined(__cplusplus)
#define KEST_USB_STATIC_ASSERT static_assert
#else
#define KEST_USB_STATIC_ASSERT _Static_assert
#endif
KEST_USB_STATIC_ASSERT(sizeof(KEST_USB_DEV_INFO) == 684, "KEST_USB_DEV_INFO: 684 bytes");
KEST_USB_STATIC_ASSERT(offsetof(KEST_USB_DEV_INFO, szDriver) == 44, "KEST_USB_DEV_INFO: eleven words first");
KEST_USB_STATIC_ASSERT(offsetof(KEST_USB_DEV_INFO, szId) == 556, "KEST_USB_DEV_INFO: the id last");
#undef KEST_USB_STATIC_ASSERT

#endif
