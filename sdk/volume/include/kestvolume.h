/* Volume paths: internal volumes at /volume<N> and /volumeX<N>, USB disks
 * under /volumeUSB<N>, eSATA disks under /volumeSATA<N>.
 *
 * C-compatible. Operations return -1 on failure and leave the reason in the
 * error state of kestcore. */
#ifndef KESTVOLUME_H
#define KESTVOLUME_H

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

KLIB_END_DECLS

#endif
