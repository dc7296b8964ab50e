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

struct _KESTVOLINFOLIST;
KLIB_API int KESTServiceDataSearch(struct _KESTVOLINFOLIST *pList, const KEST_SERVICE_SETTING *pSetting,
                                   char *szVolume, int cbVolume) KLIB_NOEXCEPT;
KLIB_API int KESTServiceNewVolumeDecide(const KEST_SERVICE_SETTING *pSetting, char *szVolume,
                                        int cbVolume) KLIB_NOEXCEPT;
KLIB_API int KESTServiceSet(int id, const char *szVolume) KLIB_NOEXCEPT;
KLIB_API int KESTServiceVolumeSet(const KEST_SERVICE_SETTING *pSetting, const char *szPath) KLIB_NOEXCEPT;
KLIB_API int KESTServiceVolumeChange(const KEST_SERVICE_SETTING *pSetting, const char *szNewVolume) KLIB_NOEXCEPT;
KLIB_API int CheckTargetFolderSize(const char *szFolder, const char *szSubFolder, const char *szOldVolume,
                                   const char *szNewVolume) KLIB_NOEXCEPT;
KLIB_API int KESTServicePlaceDefault(int id) KLIB_NOEXCEPT;
KLIB_API int KESTServicePlaceByShareName(const char *szName) KLIB_NOEXCEPT;
KLIB_API int KESTServiceDataRemove(const KEST_SERVICE_SETTING *pSetting) KLIB_NOEXCEPT;

KLIB_END_DECLS

#endif
