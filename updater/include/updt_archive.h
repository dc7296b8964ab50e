/* The system archive's move or extraction onto the data volume, with the
 * packages and index database, and the copy of the boot images into the
 * installed root for system migration. */
#ifndef UPDT_ARCHIVE_H
#define UPDT_ARCHIVE_H

#include <kestcore.h>

#include "updt_analysis.h"

KLIB_BEGIN_DECLS

/* Inputs in the updater directory. */
#define UPDT_ARCHIVE_FILE   "hda1.tgz"
#define UPDT_PACKAGES_DIR   "packages"
#define UPDT_INDEXDB_FILE   "indexdb.tgz"
/* Outputs on the data volume. */
#define UPDT_UPGRADE_TAR    "KestUpgrade.tar"
#define UPDT_UPGRADE_TGZ    "KestUpgrade.tar.gz"
#define UPDT_UPGRADE_PKGS   "KestUpgradePackages"
#define UPDT_UPGRADE_INDEX  "KestUpgradeIndexdb.tgz"
/* Present during a group installation. */
#define UPDT_GROUP_INSTALL_LOCK "/tmp/lock.grinst"
/* The system-migration copy's folder inside the installed root. */
#define UPDT_SYSTEM_PATCH_DIR   "/.kest/patch"

/* The fixed list of system patch files: slots of 64 bytes. */
#define KEST_SYSTEM_PATCH_FILE_SLOT  64
#define KEST_SYSTEM_PATCH_FILE_COUNT 6

/* Moves hda1.tgz to <volume>/KestUpgrade.tar.gz, or decompresses it to
 * <volume>/KestUpgrade.tar (always with blDecompress, else when the volume
 * has the unpacked sizes plus 10240 KB free), reporting progress C 0 to 70;
 * then moves packages and indexdb.tgz beside it. 0, or -1 after removing
 * every output it may have made. */
KLIB_API int UPDTPatchMoveOrExtract(const char *szUpdaterDir, const char *szVolume,
                                    const UPDT_PATCH_VERSION *pVersion, int blDecompress) KLIB_NOEXCEPT;

/* Copies the list's slots into szBuf (at most 384 bytes, fewer when cbBuf
 * is smaller) and sets *pCount to the number of whole slots copied (6 for a
 * buffer of 384 bytes or more). -1 for a NULL argument or a size below 1. */
KLIB_API int KESTSystemPatchFileGet(char *szBuf, int cbBuf, int *pCount) KLIB_NOEXCEPT;

/* Copies the listed files of szUpdaterDir into /tmpRoot/.kest/patch on the
 * mounted system partition and unmounts it again. Failures are logged only:
 * 0 when every file was copied, -1 otherwise. */
KLIB_API int UPDTSystemMigrationCopy(const char *szUpdaterDir) KLIB_NOEXCEPT;

KLIB_END_DECLS

#endif
