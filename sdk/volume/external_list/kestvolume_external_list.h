/* NOT BUILT YET. The USB and eSATA half of the volume list stands on the
 * external-disk readers (KESTDiskUSBDevGetVolInfo, KESTSATAGetVolInfo,
 * KESTVolumePartsInfoGetByDev and the KEST_EXT_VOL_INFO / KEST_EXT_DISK_PARTS
 * records), which are not in this tree yet. Once they are:
 *   - move ../external_list/mount_vol_all_enum.cpp and mount_vol_parts_push.cpp
 *     beside the other volume sources (this folder is not compiled);
 *   - append the two declarations below to kestvolume.h, after the
 *     external-disk block;
 *   - give the volume module DEPS usb disk hw in sdk/CMakeLists.txt.
 * Both sources compile against the readers' declarations as they are
 * being written. */

/* The mounted volumes of the kinds in the KEST_VOL_TYPE_* mask (0: internal
 * only): internal ones, then USB and eSATA disks put in front. With
 * firstOnly set, at most one of each step and no external step once a
 * volume was found. NULL when empty. */
KLIB_API KESTVOLINFOLIST *KESTMountVolAllEnum(int firstOnly, int kinds) KLIB_NOEXCEPT;

/* The nodes of one disk's mounted partitions put in front of *ppList (at
 * most one with firstOnly): sizes from the record, writable only for a valid,
 * sound, read-write partition of a ready disk. Returns the nodes pushed, or
 * -1 where it stopped on a failure (the nodes before it stay). */
KLIB_API int KESTMountVolPartsPush(const KEST_EXT_DISK_PARTS *pParts, const char *szDev, int firstOnly,
                                   KESTVOLINFOLIST **ppList) KLIB_NOEXCEPT;
