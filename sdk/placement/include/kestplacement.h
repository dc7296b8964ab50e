/* Service data placement: where a service's data goes, the moves of its
 * share or folder to another volume or an external disk, and its removal.
 * The settings table is in kestservicectl.h, the helpers these stand on in
 * kestservice.h, which includes this header.
 *
 * C-compatible. Operations return -1 on failure and leave the reason in the
 * error state of kestcore. */
#ifndef KESTPLACEMENT_H
#define KESTPLACEMENT_H

#include "kestcore/defs.h"
#include "kestservice.h"

KLIB_BEGIN_DECLS

/* Set when the new volume has less room than the data to move. */
#define KEST_SERVICE_ERR_NO_ROOM 0x2500

/* NULL where a pointer is required (pList and szSubFolder may be NULL) and
 * a size below 1 are 0x0D00 for every call below. The volumes written out
 * are cut to cbVolume. */

struct _KESTVOLINFOLIST;
/* The volume that holds the service's data already, into szVolume: a share
 * service's share's parent folder; a folder service's first writable volume
 * of the allowed kinds and file systems (of pList, else of the mounted ones)
 * holding its folder. 1 found, 0 none, -1 (0x0D00 also for another share
 * type). pList stays the caller's. */
KLIB_API int KESTServiceDataSearch(struct _KESTVOLINFOLIST *pList, const KEST_SERVICE_SETTING *pSetting,
                                   char *szVolume, int cbVolume) KLIB_NOEXCEPT;
/* The data search's volume, else the first mounted writable volume that
 * suits the service. 1, or -1 with 0x8300 when none suits. */
KLIB_API int KESTServiceNewVolumeDecide(const KEST_SERVICE_SETTING *pSetting, char *szVolume,
                                        int cbVolume) KLIB_NOEXCEPT;
/* Places service id on szVolume: makes its share or folder there when
 * missing, moves the data when the linked volume differs, and sets the
 * link. 0 or -1 (0x0D00 for an empty volume or an unknown share type, 0x2500
 * when the new volume has too little room, else the failing step's code). */
KLIB_API int KESTServiceSet(int id, const char *szVolume) KLIB_NOEXCEPT;
/* Makes the service's share at szPath (one that exists already counts) or
 * its folder with all parents. 0 or -1 (0x0D00 for a share type above 2). */
KLIB_API int KESTServiceVolumeSet(const KEST_SERVICE_SETTING *pSetting, const char *szPath) KLIB_NOEXCEPT;
/* Moves a folder service's data to szNewVolume (a share service's moves with
 * its share: 0). A link pointed anywhere but the service's own folder, or a
 * new volume that is no volume path, is refused (0x0D00); too little room is
 * 0x2500; else the failing step's code (0x3C00 when a folder cannot be
 * made). 0 or -1. */
KLIB_API int KESTServiceVolumeChange(const KEST_SERVICE_SETTING *pSetting, const char *szNewVolume) KLIB_NOEXCEPT;
/* 1 when szNewVolume has less room than <old>[/<sub>]/<folder> holds, 0 when
 * enough, -1 (0x0D00 for NULL folder or volumes, 0x8300 when the new volume
 * is not a mount point, else the measure's code). */
KLIB_API int CheckTargetFolderSize(const char *szFolder, const char *szSubFolder, const char *szOldVolume,
                                   const char *szNewVolume) KLIB_NOEXCEPT;
/* KESTServiceSet on the linked volume, else on the one
 * KESTServiceNewVolumeDecide chooses. 0 or -1 with the failing call's code. */
KLIB_API int KESTServicePlaceDefault(int id) KLIB_NOEXCEPT;
/* KESTServicePlaceDefault for the service whose share name szName is
 * (exact case); -1 with 0x0D00 for a name that is no service's. */
KLIB_API int KESTServicePlaceByShareName(const char *szName) KLIB_NOEXCEPT;
/* Removes the service's data: its share with the share's data (0x1400 when
 * there is none), else its folder when one is there (0 when none; a link
 * pointed elsewhere is refused with 0x0D00). 0 or -1. */
KLIB_API int KESTServiceDataRemove(const KEST_SERVICE_SETTING *pSetting) KLIB_NOEXCEPT;

KLIB_END_DECLS

#endif
