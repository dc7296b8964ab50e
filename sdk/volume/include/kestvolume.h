/* Volume paths: internal volumes at /volume<N> and /volumeX<N>, USB disks
 * under /volumeUSB<N>, eSATA disks under /volumeSATA<N>.
 *
 * C-compatible. Operations return -1 on failure and leave the reason in the
 * error state of kestcore. */
#ifndef KESTVOLUME_H
#define KESTVOLUME_H

#include <stdint.h>

#include "kestcore/defs.h"

KLIB_BEGIN_DECLS

/* Volume kinds, one bit each. */
#define KEST_VOL_TYPE_INTERNAL 1 /* /volume<N> */
#define KEST_VOL_TYPE_X        2 /* /volumeX<N> */
#define KEST_VOL_TYPE_USB      4 /* /volumeUSB<N> */
#define KEST_VOL_TYPE_SATA     8 /* /volumeSATA<N> */

/* A parsed volume path. */
typedef struct {
    int number; /* N of the volume root */
    int type;   /* KEST_VOL_TYPE_* */
} KEST_VOL_PATH;

/* The volume root that holds a path. */
typedef struct {
    char szPath[128];
    int type; /* KEST_VOL_TYPE_* */
} KEST_VOL_ROOT;

/* Parses the volume root at the start of szPath ("/volume12/share" is
 * volume 12; "/volume" alone is volume 0). Returns 1 when parsed, 0 when
 * szPath is not a supported volume path (the error state untouched: it is
 * an answer, not a failure), -1 for a NULL argument (0x0D00). */
KLIB_API int KESTVolumePathParse(const char *szPath, KEST_VOL_PATH *pVolPath) KLIB_NOEXCEPT;

/* Finds the volume root that holds szPath: /volume<N>.snap_<M>, /volume<N>,
 * /volumeX<N>, /volumeUSB<N>/usbshare<M>-<K>, /volumeUSB<N>/usbshare or
 * /volumeSATA<N>/satashare. Returns 0, or -1 with 0x0D00 when szPath lies
 * on none (as KESTMountVolInfoGet) or an argument is NULL. */
KLIB_API int KESTVolumeFullPathParse(const char *szPath, KEST_VOL_ROOT *pRoot) KLIB_NOEXCEPT;

/* --- The volume list: every mounted volume with its size and whether it
 * may be written. --- */

struct _SPACE_INFO;

/* Node container of an external volume found by KESTMountVolInfoGet. */
#define KEST_VOL_CONTAINER_EXTERNAL 8

/* One mounted volume, a list node. */
typedef struct _KESTVOLINFOLIST {
    int number;          /* N of the volume root (0 for eSATA whole disks) */
    int type;            /* KEST_VOL_TYPE_* */
    int container;       /* internal: the space's KEST_SPACE_CONTAINER_*; see above */
    int fsType;          /* KEST_FS_TYPE, -1 when not mounted */
    char szDevice[32];   /* internal: the space's device; external: disk name or mount source */
    int fsInfoValid;     /* 1 when mounted and measured */
    char szPath[32];     /* the volume root ("/volume1") */
    uint64_t ullFree;    /* bytes */
    uint64_t ullTotal;   /* bytes */
    int writable;        /* 1 when the volume may be written */
    struct _KESTVOLINFOLIST *next;
} KESTVOLINFOLIST;

/* The internal volumes (storage spaces of type volume) sorted by number;
 * with firstOnly set only the first space's. Free with
 * KESTMountVolInfoListFree. NULL when there is none or on a failure, which
 * sets a code (0x0D00 for a space whose root is no volume path, which
 * empties the whole list); an empty answer may leave a code as well, so the
 * two are not told apart. */
KLIB_API KESTVOLINFOLIST *KESTMountVolInfoEnum(int firstOnly) KLIB_NOEXCEPT;

/* The mounted volume that holds the absolute szPath into *pInfo (next set
 * to NULL; written only on success). Returns 0, or -1: 0x0D00 for a NULL
 * argument or a path on no volume root, 0x0600 when its volume is not
 * mounted or listed. */
KLIB_API int KESTMountVolInfoGet(const char *szPath, KESTVOLINFOLIST *pInfo) KLIB_NOEXCEPT;

/* 1 when the space must be shown read-only (NULL, crashed, abnormal volume
 * group or being built), else 0. */
KLIB_API int KESTSpaceIsReadOnly(const struct _SPACE_INFO *pSpace) KLIB_NOEXCEPT;

/* 1 when the USB disk szDev is usable, 0 while /tmp/usbdiskapplying says it
 * is being checked, formatted or set up, has failed, or cannot be read
 * (logged), and for a NULL szDev (0x0D00). */
KLIB_API int KESTUSBDiskIsReady(const char *szDev) KLIB_NOEXCEPT;

/* Sorts the list by number, ascending, keeping the order of equal numbers;
 * returns its new head. */
KLIB_API KESTVOLINFOLIST *KESTMountVolInfoListSort(KESTVOLINFOLIST *pList) KLIB_NOEXCEPT;

/* Frees a whole list (NULL allowed). */
KLIB_API void KESTMountVolInfoListFree(KESTVOLINFOLIST *pList) KLIB_NOEXCEPT;

/* The first n components of the absolute szPath into szBuf ("/volumeUSB1/
 * usbshare/x", 2 -> "/volumeUSB1/usbshare"). Returns 0, or -1 with 0x0D00
 * (szBuf untouched) for a NULL or relative path, n < 1, a szBuf that could
 * not hold all of szPath, or fewer than n components. */
KLIB_API int KESTVolumePathCut(const char *szPath, int n, char *szBuf, int cbBuf) KLIB_NOEXCEPT;

/* The node of the volume mounted at szRoot, whose parsed path is pVolPath:
 * sizes and file system from the mount, the mount source as device,
 * container KEST_VOL_CONTAINER_EXTERNAL; *pInfo is written only on success.
 * Returns 0, or -1 with 0x0D00 (a NULL argument) or 0x0600 when szRoot is
 * not mounted or cannot be measured. */
KLIB_API int KESTMountVolInfoFromFS(const char *szRoot, const KEST_VOL_PATH *pVolPath,
                                    KESTVOLINFOLIST *pInfo) KLIB_NOEXCEPT;

/* --- external disk volumes ---
 *
 * USB and eSATA disks are mounted by the hot-plug side under /volumeUSB<N>/
 * and /volumeSATA<N>/, one mount per partition, each offered as a share.
 * These describe one such disk: its size, state and description, and per
 * mounted partition the mount point, file system, sizes and share. The
 * readers of a disk, and the list of every mounted volume with them, are in
 * kestextvol.h. */

/* KEST_EXT_VOL_INFO.status */
#define KEST_EXT_VOL_NORMAL  0
#define KEST_EXT_VOL_CORRUPT 1 /* mount options hold "corrupt" */
#define KEST_EXT_VOL_ERROR   2 /* unreadable disk or statfs failure */

#define KEST_EXT_DISK_MAX_PARTS 512

/* One external volume (536 bytes here: 532 and the alignment of its sizes). */
typedef struct {
    uint64_t ullTotalMiB;     /* rounded up */
    uint64_t ullUsedMiB;      /* total - available, each rounded up */
    int status;               /* KEST_EXT_VOL_* */
    char szShareName[128];
    char szSharePath[128];
    char szFsType[64];        /* the mount's type; "fuseblk" reads "ntfs" */
    char szDescription[64];   /* "USB Disk 2", "USB Disk 3 Partition 1", "SD Card 1", ... */
    char szMountPoint[128];
} KEST_EXT_VOL_INFO;

/* One mounted partition of a disk (partition -1: the whole disk). */
typedef struct {
    int partition;
    KEST_EXT_VOL_INFO info;
    int valid;
} KEST_EXT_DISK_PART;

/* One disk with its mounted partitions. */
typedef struct {
    uint64_t ullTotalMiB;     /* the disk's size */
    uint64_t ullUsedMiB;      /* 0 */
    int status;               /* KEST_EXT_VOL_* */
    int backup;               /* 1 for a USB backup disk */
    int count;                /* entries in rgPart */
    int number;               /* the disk's postfix number, -1 unknown */
    char szDescription[64];   /* "USB Disk 3", "SD Card 1", "External SATA Disk2" */
    char szFsTypeName[64];    /* a backup disk's file system when none is mounted */
    int rgShareIndex[KEST_EXT_DISK_MAX_PARTS]; /* entries by share name: rgPart[rgShareIndex[0]] first */
    KEST_EXT_DISK_PART rgPart[KEST_EXT_DISK_MAX_PARTS];
} KEST_EXT_DISK_PARTS;

/* The nodes of one disk's mounted partitions put in front of *ppList (at
 * most one with firstOnly): sizes from the record, writable only for a valid,
 * sound, read-write partition of a ready disk; the list is the caller's to
 * free (KESTMountVolInfoListFree). Returns the nodes pushed, or -1 where it
 * stopped on a failure (the nodes before it stay): 0x0D00 for a NULL
 * argument or a mount point on no volume root, the file-system reader's
 * code (kestfs.h), or 0x0200. */
KLIB_API int KESTMountVolPartsPush(const KEST_EXT_DISK_PARTS *pParts, const char *szDev, int firstOnly,
                                   KESTVOLINFOLIST **ppList) KLIB_NOEXCEPT;

KLIB_END_DECLS

#if defined(__cplusplus)
#define KEST_EXT_VOL_STATIC_ASSERT static_assert
#else
#define KEST_EXT_VOL_STATIC_ASSERT _Static_assert
#endif
KEST_EXT_VOL_STATIC_ASSERT(offsetof(KEST_EXT_VOL_INFO, szShareName) == 20, "KEST_EXT_VOL_INFO: sizes and status first");
KEST_EXT_VOL_STATIC_ASSERT(offsetof(KEST_EXT_VOL_INFO, szMountPoint) == 404, "KEST_EXT_VOL_INFO: the mount point last");
KEST_EXT_VOL_STATIC_ASSERT(sizeof(KEST_EXT_VOL_INFO) == 536, "KEST_EXT_VOL_INFO: 532 bytes and alignment");
#undef KEST_EXT_VOL_STATIC_ASSERT

/* The external disks' readers stand on this header, and programs that
 * include only it have always had them. A module below them builds without
 * their header, and so without their names. */
#if defined(__has_include)
#if __has_include("kestextvol.h")
#include "kestextvol.h"
#endif
#else
#include "kestextvol.h"
#endif

#endif
