#ifndef UPDT_BOOTFILE_H
#define UPDT_BOOTFILE_H

#include <kestcore.h>

KLIB_BEGIN_DECLS

/* ---- Boot-file update ----
 *
 * The boot files that a patch may replace on /dev/kestboot2, mounted at
 * /tmp/bootmnt. The patch files are read from the current directory (the
 * updater directory). */

#define UPDT_BOOT_BACKUP_DIR "kestb@ckup"   /* on the data volume */
#define UPDT_BOOT_ROWS       8              /* rows of the built-in table */

/* Result of KESTBootChecksumVerify for a NULL or empty directory. */
#define UPDT_BOOT_ERR_NO_DIR 0x3100

/* One row of the boot-file table. part, start, size, balance and resize are
 * only used by the flash update engine of flash-based models. */
typedef struct {
    char part[32];          /* flash partition holding the file */
    char file[64];          /* name in the patch directory and on the partition */
    uint32_t start;         /* flash offset */
    uint32_t datalen;       /* bytes the file occupies (allocated blocks x 512) */
    uint32_t size;          /* flash partition size */
    int balance;            /* spare erase blocks */
    int resize;             /* erase blocks gained (negative: given) */
    int fneedupdate;        /* 1 when the patch carries the file */
    int required;           /* 1 when the patch must carry the file */
} UPDT_PATCH_INFO;

/* The working copy of the table that the steps below read and fill, with
 * its row count (0 until filled). */
KLIB_API UPDT_PATCH_INFO *UPDTBootPatchInfoGet(int *pCount) KLIB_NOEXCEPT;

/* Fills the working copy from the eight built-in rows (zImage, rd.gz,
 * vender, grub_cksum.kest, hda1.tgz, updater, VERSION, checksum.kest) and
 * sets its row count to 8. Returns the row count. */
KLIB_API int UPDTBootPatchInfoFill(void) KLIB_NOEXCEPT;

/* The data volume holding the backup directory ("/volume1" unless set; at
 * most 31 characters) and the group-update flag, as the program's options
 * chose them. The setter returns 0, or -1 for a NULL, empty or too long
 * volume (the old one kept). */
KLIB_API int UPDTBootVolumeSet(const char *szVolume) KLIB_NOEXCEPT;
KLIB_API const char *UPDTBootVolumeGet(void) KLIB_NOEXCEPT;
KLIB_API void UPDTBootGroupUpdateSet(int blGroupUpdate) KLIB_NOEXCEPT;

/* Sets fneedupdate and datalen of every row from the patch directory (or,
 * for a file the patch lacks, from the boot partition). 0, or -1 when a
 * required file is missing or a file cannot be examined. */
KLIB_API int KESTBootInitPatch(void) KLIB_NOEXCEPT;

/* Copies each file to be replaced from the boot partition into
 * <volume>/kestb@ckup and, last, writes there the record of which files
 * the partition had and which it lacked. A backup already complete (left
 * by an update that did not finish) is kept as it is; only files it does
 * not cover are added. 0 or -1. */
KLIB_API int UPDTBootImageBackup(void) KLIB_NOEXCEPT;

/* Copies the patch's files onto the boot partition and, unless blReadOnly,
 * installs their lines of the patch's checksum.kest as the partition's
 * checksum.kest. 0 or -1. */
KLIB_API int UPDTBootImageInstall(int blReadOnly) KLIB_NOEXCEPT;

/* Puts the backup back as its record says; a file the record names as
 * absent before the update is removed from the partition, and no other.
 * 0, or -1 when any file failed (all are tried). */
KLIB_API int UPDTBootImageRestore(void) KLIB_NOEXCEPT;

/* Verifies /tmp/bootmnt against its checksum list; 0 or -1. In a group
 * update it does nothing and returns 0. */
KLIB_API int KESTBootVerifyPatch(void) KLIB_NOEXCEPT;

/* UPDT_BOOT_ERR_NO_DIR for a NULL or empty directory, else
 * KESTCksumListVerify(szDir, 0). */
KLIB_API int KESTBootChecksumVerify(const char *szDir) KLIB_NOEXCEPT;

KLIB_END_DECLS

#endif
