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
 * szPath is not a supported volume path, -1 for a NULL argument (0x0D00). */
KLIB_API int KESTVolumePathParse(const char *szPath, KEST_VOL_PATH *pVolPath) KLIB_NOEXCEPT;

/* Finds the volume root that holds szPath: /volume<N>.snap_<M>, /volume<N>,
 * /volumeX<N>, /volumeUSB<N>/usbshare<M>-<K>, /volumeUSB<N>/usbshare or
 * /volumeSATA<N>/satashare. Returns 0, or -1 when szPath lies on none. */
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
 * with firstOnly set only the first space's. NULL when there is none or on
 * any failure. Free with KESTMountVolInfoListFree. */
KLIB_API KESTVOLINFOLIST *KESTMountVolInfoEnum(int firstOnly) KLIB_NOEXCEPT;

/* The mounted volumes of the kinds in the KEST_VOL_TYPE_* mask (0: internal
 * only): internal ones, then USB and eSATA disks put in front. With
 * firstOnly set, at most one of each step and no external step once a
 * volume was found. NULL when empty. */
KLIB_API KESTVOLINFOLIST *KESTMountVolAllEnum(int firstOnly, int kinds) KLIB_NOEXCEPT;

/* The mounted volume that holds the absolute szPath into *pInfo (next set
 * to NULL). Returns 0, or -1: 0x0D00 for a path on no volume root, 0x0600
 * when its volume is not mounted or listed. */
KLIB_API int KESTMountVolInfoGet(const char *szPath, KESTVOLINFOLIST *pInfo) KLIB_NOEXCEPT;

/* 1 when the space must be shown read-only (NULL, crashed, abnormal volume
 * group or being built), else 0. */
KLIB_API int KESTSpaceIsReadOnly(const struct _SPACE_INFO *pSpace) KLIB_NOEXCEPT;

/* 1 when the USB disk szDev is usable, 0 while /tmp/usbdiskapplying says it
 * is being checked, formatted or set up, has failed, or cannot be read. */
KLIB_API int KESTUSBDiskIsReady(const char *szDev) KLIB_NOEXCEPT;

/* Sorts the list by number, ascending, keeping the order of equal numbers;
 * returns its new head. */
KLIB_API KESTVOLINFOLIST *KESTMountVolInfoListSort(KESTVOLINFOLIST *pList) KLIB_NOEXCEPT;

/* Frees a whole list (NULL allowed). */
KLIB_API void KESTMountVolInfoListFree(KESTVOLINFOLIST *pList) KLIB_NOEXCEPT;

/* The first n components of the absolute szPath into szBuf ("/volumeUSB1/
 * usbshare/x", 2 -> "/volumeUSB1/usbshare"). Returns 0, or -1 with 0x0D00
 * when n < 1, szBuf cannot hold szPath or szPath has fewer components. */
KLIB_API int KESTVolumePathCut(const char *szPath, int n, char *szBuf, int cbBuf) KLIB_NOEXCEPT;

/* The node of the volume mounted at szRoot, whose parsed path is pVolPath:
 * sizes and file system from the mount, the mount source as device,
 * container KEST_VOL_CONTAINER_EXTERNAL. Returns 0, or -1 with 0x0600 when
 * szRoot is not mounted or cannot be measured. */
KLIB_API int KESTMountVolInfoFromFS(const char *szRoot, const KEST_VOL_PATH *pVolPath,
                                    KESTVOLINFOLIST *pInfo) KLIB_NOEXCEPT;

KLIB_END_DECLS

#endif
